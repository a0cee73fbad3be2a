#pragma once

#include "protocol/types.h"
#include "ui_RdpOptionsWidget.h"

#include <QSet>
#include <QWidget>

class RdpInstance;

// The session's options panel: a choice of network-type preset and the
// settings of the running session, read from and written to the facade.
// Every control follows its setting when it changes elsewhere (a preset, the
// server); a change made by hand on the "Image" or "Advanced" page turns the
// preset choice into "Custom".
class RdpOptionsWidget : public QWidget {
    Q_OBJECT

public:
    // The facade outlives the panel.
    RdpOptionsWidget(RdpInstance* instance, QWidget* parent);
    ~RdpOptionsWidget() override;

public slots:
    void disconnectFromSession();
    void showOptionsWidget();

private slots:
    void setSupportedCodecs(QSet<Protocol::Byte> codecIds);
    void setBigBlockSizes();

    // The user's changes, connected by name. They hang on signals that only
    // the user's hand raises, so that the panel following the session never
    // writes back to it.
    void on_PerformanceSettingsComboBox_activated(int index);
    void on_QualitySlider_actionTriggered(int action);
    void on_FpsSlider_actionTriggered(int action);
    void on_FrameAckSlider_actionTriggered(int action);
    void on_ScaleSlider_actionTriggered(int action);
    void on_QualitySlider_sliderReleased();
    void on_FpsSlider_sliderReleased();
    void on_FrameAckSlider_sliderReleased();
    void on_ScaleSlider_sliderReleased();
    void on_BigBlockCodecBox_activated(int index);
    void on_SmallBlockCodecBox_activated(int index);
    void on_DPIBox_activated(int index);
    void on_BigBlockSizeBox_activated(int index);
    void on_DrawImmediatelyBox_clicked(bool checked);
    void on_HighQualityUpgradesBox_clicked(bool checked);
    void on_AutomaticAdjustBox_clicked(bool checked);
    void on_CurrentMonitorBox_clicked(bool checked);
    void on_CaptureKeysBox_clicked(bool checked);
    void on_HandlePrimarySelectionBox_clicked(bool checked);
    void on_SendCommandKeyBox_clicked(bool checked);
    void on_CommandSendsAltBox_clicked(bool checked);

    // Labels that follow their sliders, also when the session moves them.
    void on_FpsSlider_valueChanged(int value);
    void on_FrameAckSlider_valueChanged(int value);
    void on_ScaleSlider_valueChanged(int value);

private:
    void fillDpiBox();
    void followInstance();
    void showCurrentValues();
    void fillPresets();
    void switchToCustomPreset();

    Ui_RdpOptionsWidget ui;
    RdpInstance* instance;
};
