#include "windows/RdpWidgetNotification.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>

#include <algorithm>

namespace {
constexpr int LargestHeight = 300;
}

RdpWidgetNotification::RdpWidgetNotification(QWidget* parent) : QWidget(parent, Qt::WindowFlags())
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("RdpWidgetNotification"));
    resize(300, 25);
    setStyleSheet(
        QStringLiteral("background-color: rgb(85,170,255);\n"
                       "background: rgb(85,170,255);\n"
                       "color: white;"));
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(6, 6, 6, 6);
    TextLabel = new QLabel(this);
    TextLabel->setObjectName(QStringLiteral("TextLabel"));
    TextLabel->setWordWrap(true);
    // A text taller than the panel may be is cut at the bottom only: its
    // first line says what happened first.
    TextLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The texts carry participant names as the server sent them.
    TextLabel->setTextFormat(Qt::PlainText);
    TextLabel->setText(QCoreApplication::translate("RdpWidgetNotification", "Hi!"));
    gridLayout->addWidget(TextLabel, 0, 0);
    setAttribute(Qt::WA_StyledBackground, true);
}

RdpWidgetNotification::~RdpWidgetNotification() = default;

void RdpWidgetNotification::setText(QString text)
{
    TextLabel->setText(text);
    // The wrapping label gives the layout a height for every width.
    const int height = gridLayout->hasHeightForWidth() ? gridLayout->minimumHeightForWidth(width())
                                                       : gridLayout->minimumSize().height();
    resize(width(), std::min(height, LargestHeight));
}
