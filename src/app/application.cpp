/*
 * The Qt side of the window program: start() builds the MainWindow and a WindowProgram over it,
 * routes the window's four signals to the program's handlers and queues the created event.
 * onCreated() turns the command line's locale bytes into GBK texts and hands them to the program.
 * The program calls back through ProgramShell to show a usage error or end the event loop, and
 * m_seams supplies the network, clock, report box, page list and page views to both objects.
 */
#include "app/application.h"

#include "ui/gbk_codec.h"

#include <QCoreApplication>
#include <QTimer>

namespace netclock {

Application::Application(ApplicationSeams seams, std::vector<std::string> commandLine)
    : m_seams(std::move(seams)), m_commandLine(std::move(commandLine))
{
}

Application::~Application() = default;

void Application::start()
{
    m_window = std::make_unique<MainWindow>(m_seams.pages, m_seams.pageViews);
    m_program = std::make_unique<WindowProgram>(m_seams.network, m_seams.clock, m_seams.reports, *m_window, *this);

    WindowProgram* program = m_program.get();
    // The lambdas hold a raw pointer to the program, and `this` is the connection context, so the
    // connections go when the Application goes, together with m_program.
    connect(m_window.get(), &MainWindow::getNetworkTimeClicked, this, [program] { program->onGetNetworkTimeClicked(); });
    connect(m_window.get(), &MainWindow::calibrateClicked, this, [program] { program->onCalibrateClicked(); });
    connect(m_window.get(), &MainWindow::timerTicked, this, [program] { program->onTimerTicked(); });
    connect(m_window.get(), &MainWindow::closed, this, [program] { program->onClosed(); });

    // The created event runs inside the event loop, so that ending the
    // program from outside (a signal) also ends a box that start-up shows.
    QTimer::singleShot(0, this, &Application::onCreated);
}

void Application::onCreated()
{
    std::vector<Text> arguments;
    arguments.reserve(m_commandLine.size());
    for (const std::string& argument : m_commandLine)
        arguments.push_back(toGbk(QString::fromLocal8Bit(argument.data(), static_cast<qsizetype>(argument.size()))));
    m_program->onCreated(std::move(arguments));
}

void Application::showUsageError(const Text& message)
{
    m_seams.showUsageError(fromGbk(message));
}

void Application::endEventLoop(int exitCode)
{
    // Makes the running exec() return exitCode.
    QCoreApplication::exit(exitCode);
}

}  // namespace netclock
