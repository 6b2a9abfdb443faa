// The yardstick of the window benchmarks: a bare Qt window of the client's
// size that reports its first painted frame, as the client does.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {
class Window : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        if (m_reported)
            return;
        m_reported = true;
        QTimer::singleShot(0, [] {
            std::printf("first-frame\n");
            std::fflush(stdout);
        });
    }

private:
    bool m_reported = false;
};
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Window w;
    w.resize(393, 752);
    w.show();
    return app.exec();
}
