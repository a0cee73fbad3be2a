// GoogleTest main for tests that need a Qt application object (event loop,
// QSignalSpy, images, widgets). Built three times, one per application kind.
#include <gtest/gtest.h>

#if defined(VARNO_TEST_APP_WIDGETS)
#include <QApplication>
using TestApplication = QApplication;
#define VARNO_TEST_APP_HAS_SCREENS
#elif defined(VARNO_TEST_APP_GUI)
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#define VARNO_TEST_APP_HAS_SCREENS
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#if defined(VARNO_TEST_APP_HAS_SCREENS)
#include <QList>
#include <QScreen>

// Qt 5.15's offscreen platform never deletes its screens. Held from this
// global (never freed: the leak check runs after static destructors) they stay
// reachable, so the leak checker reports only leaks of the tests' own. The
// pointer is volatile so that an optimiser cannot drop the store to a global
// that nothing reads.
static QList<QScreen*>* volatile platformScreens = nullptr;
#endif

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
#if defined(VARNO_TEST_APP_HAS_SCREENS)
    platformScreens = new QList<QScreen*>(app.screens());
#endif
    return RUN_ALL_TESTS();
}
