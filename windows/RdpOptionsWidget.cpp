/*
 * Connects the controls of a settings panel with the session facade in both directions. Changes in
 * the session arrive through the connections made in followInstance() and set the controls; the
 * on_... slots carry the user's changes back. Combo boxes store the setting's value as item data
 * and are selected by that value, so a box has to be filled before its current value is shown.
 * Most handlers that change a preset's settings end in switchToCustomPreset(), which clears the
 * session's network type.
 */
#include "windows/RdpOptionsWidget.h"

#include "protocol/ids.h"
#include "session/RdpInstance.h"
#include "session/RdpScaleMethods.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cstddef>

namespace {

// The tool box page that folds every real page.
constexpr int FoldedPage = 3;
constexpr int ImagePage = 0;

// One combo box entry: the text shown and the value stored with it, by which selectData() finds
// the entry again.
struct Item {
    const char* text;
    int data;
};

// 0 and -1 are stored like real resolutions and go to the session unchanged. A value missing from
// the table, such as 144, leaves the box without a current item.
constexpr Item DpiItems[] = {
    {"Automatic", 0}, {"Server", -1}, {"96", 96},   {"120", 120}, {"160", 160},
    {"240", 240},     {"320", 320},   {"480", 480}, {"640", 640},
};

// One number stands for both sides of the square block; the session's width is compared with it.
constexpr Item BigBlockSizeItems[] = {
    {"64x64", 64}, {"128x128", 128}, {"192x192", 192}, {"256x256", 256}, {"512x512", 512}, {"1024x1024", 1024},
};

// In the order offered; each only when the server granted it.
constexpr Item CodecItems[] = {
    {"RFX", Protocol::Rfx7Codec},  {"RFX Progressive", Protocol::Rfx7ProgressiveCodec},
    {"JPEG", Protocol::JpegCodec}, {"PNG", Protocol::PngCodec},
    {"GIF", Protocol::GifCodec},   {"WebP", Protocol::WebPCodec},
};

// N is deduced from the table, so entries can be added to a table without a count to keep in step.
template <std::size_t N>
void fill(QComboBox* box, const Item (&items)[N])
{
    for (const Item& item : items)
        box->addItem(QString::fromLatin1(item.text), item.data);
}

// No item is current when none holds the value.
void selectData(QComboBox* box, int value)
{
    box->setCurrentIndex(box->findData(value));
}

// With no current item the data is invalid, toInt() gives 0 and the result is codec 0.
Protocol::Codecs currentCodec(const QComboBox* box)
{
    return Protocol::Codecs(box->currentData().toInt() & 0xFF);
}

// A preset without an id, or a value that is no object, yields an empty string.
QString presetId(const QJsonValue& preset)
{
    return preset.toObject().value(QStringLiteral("_id")).toString();
}

}  // namespace

// setupUi() comes first because it creates the controls used below. The boxes are then filled
// before showCurrentValues() looks up their items. fillPresets() sets its own selection and can
// come last.
RdpOptionsWidget::RdpOptionsWidget(RdpInstance* instance, QWidget* parent) : QWidget(parent), instance(instance)
{
    ui.setupUi(this);
    // An empty network type means the last change was made by hand: show where.
    ui.SettingsToolBox->setCurrentIndex(instance->networkType().isEmpty() ? ImagePage : FoldedPage);
    fillDpiBox();
    // These boxes are hidden but still exist, so followInstance() and showCurrentValues() can go
    // on setting them.
    ui.CaptureKeysBox->hide();
    ui.SendCommandKeyBox->hide();
    ui.CommandSendsAltBox->hide();
    // Multi-window sessions have no full-screen window.
    if (instance->isSingleApplication())
        ui.CurrentMonitorBox->hide();
    followInstance();
    setSupportedCodecs(instance->supportedCodecs());
    setBigBlockSizes();
    showCurrentValues();
    fillPresets();
}

RdpOptionsWidget::~RdpOptionsWidget() = default;

// Raises the facade's own signal; what ending the session involves is left to whoever listens to
// it.
void RdpOptionsWidget::disconnectFromSession()
{
    emit instance->wantsToQuit();
}

void RdpOptionsWidget::showOptionsWidget()
{
    emit instance->wantsToShowOptions();
}

void RdpOptionsWidget::fillDpiBox()
{
    fill(ui.DPIBox, DpiItems);
}

// Ties each control to the change signal of its setting. The panel is the receiver or the parent
// of the receiver, so the connections end with the panel while the longer-lived facade goes on.
void RdpOptionsWidget::followInstance()
{
    RdpInstance* const i = instance;
    connect(i, &RdpInstance::networkTypesChanged, this, &RdpOptionsWidget::fillPresets);
    connect(i, &RdpInstance::supportedCodecsChanged, this, &RdpOptionsWidget::setSupportedCodecs);
    connect(i, &RdpInstance::adjustsAutomaticallyChanged, ui.AutomaticAdjustBox, &QAbstractButton::setChecked);
    // A codec that is not in the box, because the server did not grant it, leaves the box without
    // a current item.
    connect(i, &RdpInstance::smallBlockImageFormatChanged, this,
            [this](uchar codec) { selectData(ui.SmallBlockCodecBox, codec); });
    connect(i, &RdpInstance::bigBlockImageFormatChanged, this,
            [this](uchar codec) { selectData(ui.BigBlockCodecBox, codec); });
    // The height is ignored, since the entries are square and stored by one side.
    connect(i, &RdpInstance::bigBlockMinimumSizeChanged, this,
            [this](int width, int) { selectData(ui.BigBlockSizeBox, width); });
    connect(i, &RdpInstance::compressionLevelChanged, ui.QualitySlider, &QAbstractSlider::setValue);
    connect(i, &RdpInstance::framesPerSecondChanged, ui.FpsSlider, &QAbstractSlider::setValue);
    connect(i, &RdpInstance::frameWindowSizeChanged, ui.FrameAckSlider, &QAbstractSlider::setValue);
    // The slider counts steps in the table of scaling factors, so the factor is turned into its
    // index here and back by scalingFactorAt() when the user moves the slider.
    connect(i, &RdpInstance::scalingFactorChanged, this,
            [this](double factor) { ui.ScaleSlider->setValue(indexOfScalingFactor(factor)); });
    connect(i, &RdpInstance::capturesKeysChanged, ui.CaptureKeysBox, &QAbstractButton::setChecked);
    connect(i, &RdpInstance::sendCommandKeyChanged, ui.SendCommandKeyBox, &QAbstractButton::setChecked);
    connect(i, &RdpInstance::commandSendsAltChanged, ui.CommandSendsAltBox, &QAbstractButton::setChecked);
    connect(i, &RdpInstance::fullScreensOnCurrentMonitorChanged, ui.CurrentMonitorBox, &QAbstractButton::setChecked);
    connect(i, &RdpInstance::handlePrimarySelectionChanged, ui.HandlePrimarySelectionBox, &QAbstractButton::setChecked);
    connect(i, &RdpInstance::drawImmediatelyChanged, ui.DrawImmediatelyBox, &QAbstractButton::setChecked);
    connect(i, &RdpInstance::highQualityUpgradesChanged, ui.HighQualityUpgradesBox, &QAbstractButton::setChecked);
    connect(i, &RdpInstance::dpiChanged, this, [this](int dpi) { selectData(ui.DPIBox, dpi); });
}

// Takes the starting values from the session, because followInstance() reports only later changes.
// Setting a slider also raises valueChanged when the value differs, which brings its label up to
// date.
void RdpOptionsWidget::showCurrentValues()
{
    ui.AutomaticAdjustBox->setChecked(instance->adjustsAutomatically());
    selectData(ui.DPIBox, instance->dpi());
    selectData(ui.SmallBlockCodecBox, instance->smallBlockImageFormat());
    selectData(ui.BigBlockCodecBox, instance->bigBlockImageFormat());
    selectData(ui.BigBlockSizeBox, instance->bigBlockMinimumSize());
    ui.QualitySlider->setValue(instance->compressionLevel());
    ui.FpsSlider->setValue(instance->framesPerSecond());
    ui.FrameAckSlider->setValue(instance->frameWindowSize());
    // A factor outside the table gives an index past the end, which the
    // slider bounds to its last step.
    ui.ScaleSlider->setValue(indexOfScalingFactor(instance->scalingFactor()));
    ui.CaptureKeysBox->setChecked(instance->capturesKeys());
    ui.SendCommandKeyBox->setChecked(instance->sendCommandKey());
    ui.CommandSendsAltBox->setChecked(instance->commandSendsAlt());
    ui.CurrentMonitorBox->setChecked(instance->fullScreensOnCurrentMonitor());
    ui.HandlePrimarySelectionBox->setChecked(instance->handlePrimarySelection());
    ui.DrawImmediatelyBox->setChecked(instance->drawImmediately());
    ui.HighQualityUpgradesBox->setChecked(instance->highQualityUpgrades());
}

// Runs at the start and again whenever the session's list of presets changes, so it begins by
// emptying the box. If no id matches, the first entry stays current, as a combo box selects the
// first item it is given.
void RdpOptionsWidget::fillPresets()
{
    QComboBox* const box = ui.PerformanceSettingsComboBox;
    box->clear();
    const QString chosen = instance->networkType();
    // The last preset with the chosen id wins; the "Custom" entry has none
    // and so matches a hand-made configuration.
    for (const QJsonValue& preset : instance->networkTypes()) {
        // The whole preset is stored with the entry, so that the activated handler can read its id
        // without going back to the list.
        box->addItem(preset.toObject().value(QStringLiteral("name")).toString(), preset.toObject());
        // The entry just added is the last one, hence count() - 1. Setting the index from code
        // does not raise activated, so the preset is not sent back to the session.
        if (presetId(preset) == chosen)
            box->setCurrentIndex(box->count() - 1);
    }
}

// Relies on the hand-made entry being the last in the list: with four presets it selects index 3.
// An empty list gives -1, which means no selection. The empty network type is also what makes the
// next panel open on the image page.
void RdpOptionsWidget::switchToCustomPreset()
{
    ui.PerformanceSettingsComboBox->setCurrentIndex(ui.PerformanceSettingsComboBox->count() - 1);
    instance->setNetworkType(QString());
}

// Rebuilds both codec boxes in the order of CodecItems, whatever the order of the set. If the
// server grants JPEG and RFX Progressive, the big-block box lists RFX Progressive and JPEG, the
// small-block box JPEG alone. Clearing loses the selection, so the constructor calls this before
// showCurrentValues().
void RdpOptionsWidget::setSupportedCodecs(QSet<Protocol::Byte> codecIds)
{
    ui.SmallBlockCodecBox->clear();
    ui.BigBlockCodecBox->clear();
    for (const Item& item : CodecItems) {
        if (!codecIds.contains(Protocol::Byte(item.data)))
            continue;
        const QString text = QString::fromLatin1(item.text);
        ui.BigBlockCodecBox->addItem(text, item.data);
        // Progressive coding is for big blocks only.
        if (item.data != Protocol::Rfx7ProgressiveCodec)
            ui.SmallBlockCodecBox->addItem(text, item.data);
    }
}

// Clears first, so that a repeated call does not list the sizes twice.
void RdpOptionsWidget::setBigBlockSizes()
{
    ui.BigBlockSizeBox->clear();
    fill(ui.BigBlockSizeBox, BigBlockSizeItems);
}

void RdpOptionsWidget::on_PerformanceSettingsComboBox_activated(int)
{
    // Only the id is handed over. The other controls are not touched here: they move when the
    // session reports changed settings through followInstance().
    instance->setNetworkType(presetId(ui.PerformanceSettingsComboBox->currentData().toJsonObject()));
}

// Each step of a drag goes to the session at once; letting go of the handle
// makes the configuration a hand-made one. Steps by keyboard, wheel or groove
// clicks keep the preset choice.
void RdpOptionsWidget::on_QualitySlider_actionTriggered(int)
{
    // actionTriggered comes after the slider position has moved but before value() follows. On a
    // step from 5 to 6, value() would still give 5 and the session would lag one step behind.
    instance->setCompressionLevel(ui.QualitySlider->sliderPosition());
}

void RdpOptionsWidget::on_FpsSlider_actionTriggered(int)
{
    instance->setFramesPerSecond(ui.FpsSlider->sliderPosition());
}

void RdpOptionsWidget::on_FrameAckSlider_actionTriggered(int)
{
    instance->setFrameWindowSize(ui.FrameAckSlider->sliderPosition());
}

void RdpOptionsWidget::on_ScaleSlider_actionTriggered(int)
{
    // The position is an index into the table of factors and must be translated before the session
    // gets it.
    instance->setScalingFactor(scalingFactorAt(ui.ScaleSlider->sliderPosition()));
}

void RdpOptionsWidget::on_QualitySlider_sliderReleased()
{
    switchToCustomPreset();
}

void RdpOptionsWidget::on_FpsSlider_sliderReleased()
{
    switchToCustomPreset();
}

void RdpOptionsWidget::on_FrameAckSlider_sliderReleased()
{
    switchToCustomPreset();
}

void RdpOptionsWidget::on_ScaleSlider_sliderReleased()
{
    switchToCustomPreset();
}

// A choice in a box is complete at once, so unlike the sliders one handler both applies the value
// and makes the configuration a hand-made one.
void RdpOptionsWidget::on_BigBlockCodecBox_activated(int)
{
    instance->setBigBlockImageFormat(currentCodec(ui.BigBlockCodecBox));
    switchToCustomPreset();
}

void RdpOptionsWidget::on_SmallBlockCodecBox_activated(int)
{
    instance->setSmallBlockImageFormat(currentCodec(ui.SmallBlockCodecBox));
    switchToCustomPreset();
}

void RdpOptionsWidget::on_DPIBox_activated(int)
{
    // "Automatic" and "Server" pass through here as 0 and -1.
    instance->setDpi(ui.DPIBox->currentData().toInt());
    switchToCustomPreset();
}

void RdpOptionsWidget::on_BigBlockSizeBox_activated(int)
{
    instance->setBigBlockMinimumSize(ui.BigBlockSizeBox->currentData().toInt());
    switchToCustomPreset();
}

// clicked carries the state after the click, so it can be passed on as it is.
void RdpOptionsWidget::on_DrawImmediatelyBox_clicked(bool checked)
{
    instance->setDrawImmediately(checked);
    switchToCustomPreset();
}

void RdpOptionsWidget::on_HighQualityUpgradesBox_clicked(bool checked)
{
    instance->setHighQualityUpgrades(checked);
    switchToCustomPreset();
}

// Automatic adjustment counts as part of the preset's settings, so switching it by hand also
// leaves the preset.
void RdpOptionsWidget::on_AutomaticAdjustBox_clicked(bool checked)
{
    instance->setAdjustsAutomatically(checked);
    switchToCustomPreset();
}

// The "Misc" settings are no part of any preset.
void RdpOptionsWidget::on_CurrentMonitorBox_clicked(bool checked)
{
    instance->setFullScreensOnCurrentMonitor(checked);
}

void RdpOptionsWidget::on_CaptureKeysBox_clicked(bool checked)
{
    instance->setCapturesKeys(checked);
}

void RdpOptionsWidget::on_HandlePrimarySelectionBox_clicked(bool checked)
{
    instance->setHandlePrimarySelection(checked);
}

void RdpOptionsWidget::on_SendCommandKeyBox_clicked(bool checked)
{
    instance->setSendCommandKey(checked);
}

void RdpOptionsWidget::on_CommandSendsAltBox_clicked(bool checked)
{
    instance->setCommandSendsAlt(checked);
}

// Hangs on valueChanged and not on a user signal, so a value from the session changes the text as
// well: 30 gives "Frame Rate: 30 fps".
void RdpOptionsWidget::on_FpsSlider_valueChanged(int value)
{
    ui.FpsLabel->setText(tr("Frame Rate: %1 fps").arg(value));
}

void RdpOptionsWidget::on_FrameAckSlider_valueChanged(int value)
{
    ui.FrameAckLabel->setText(tr("Frame Window Size: %1 frames").arg(value));
}

void RdpOptionsWidget::on_ScaleSlider_valueChanged(int value)
{
    // The value is a table index, so the text comes from the table and not from the number itself.
    ui.ScaleLabel->setText(tr("Zoom: %1").arg(identifierStringAt(value)));
}
