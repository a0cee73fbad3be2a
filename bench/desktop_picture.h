#pragma once

#include <QImage>
#include <QSize>

// The benchmarks' full-HD desktop: a wallpaper gradient, three windows with
// title bars and text, a noisy photo, a task bar. The same every run.
namespace BenchDesktop {

const QSize screenSize(1920, 1080);

// Needs a QGuiApplication, for the fonts.
QImage picture();

}  // namespace BenchDesktop
