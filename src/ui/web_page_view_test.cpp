// The page view module in a real window: the web engine loads pages from a
// loopback server. Runs as root in CI, so the web engine's sandbox is off in
// this test's environment (QTWEBENGINE_DISABLE_SANDBOX=1).
#include "ui/main_window.h"
#include "ui/page_view_loader.h"

#include "ui/form_names.h"
#include "support/local_http_server.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace netclock {
namespace {

class WebPageViewTest : public ::testing::Test {
protected:
    // server is constructed before window, so its addresses exist when the page list is built;
    // every path answers with the same small page. The factory loads the real module only when the
    // window is first shown.
    WebPageViewTest()
        : server(test::ScriptedResponse::ok("<html><body>page</body></html>")),
          window({server.url("/"), server.url("/more/"), server.url("/calendar/calendar.htm")},
                 loadingPageViewFactory(QStringLiteral(NETCLOCK_PAGEVIEW_MODULE_PATH)))
    {
    }

    // Scans the server's recorded requests for an exact target match.
    bool requested(const std::string& target)
    {
        for (const test::RecordedRequest& request : server.requests())
            if (request.target == target)
                return true;
        return false;
    }

    test::LocalHttpServer server;
    MainWindow window;
};

TEST_F(WebPageViewTest, OpensTheFirstPageThenEachChosenPage)
{
    // Without this, the factory would make the notice view and no web view would exist.
    ASSERT_TRUE(webEngineMayStart()) << "set QTWEBENGINE_DISABLE_SANDBOX=1 to run this test as root";
    window.show();
    // The web view exists only after show; it is the module's QWebEngineView inside the host.
    auto* view = window.findChild<QWebEngineView*>();
    ASSERT_NE(nullptr, view) << "the page view module did not load";
    QSignalSpy loads(view, &QWebEngineView::loadFinished);
    // The spy is attached right after show, before the first page can finish; a load may take up
    // to 30 s.
    ASSERT_TRUE(loads.wait(30000));
    EXPECT_TRUE(loads.takeFirst().at(0).toBool());
    EXPECT_TRUE(requested("/"));

    auto* list = window.findChild<QComboBox*>(QString::fromUtf8(form::kPageList));
    list->setCurrentIndex(2);
    emit list->activated(2);
    // The view's URL changes as soon as the address is set, before the load finishes.
    EXPECT_EQ(QString::fromStdString(server.url("/calendar/calendar.htm")), view->url().toString());
    ASSERT_TRUE(loads.wait(30000));
    EXPECT_TRUE(loads.takeFirst().at(0).toBool());
    EXPECT_TRUE(requested("/calendar/calendar.htm"));
}

TEST_F(WebPageViewTest, TypedAddressIsNotOpened)
{
    window.show();
    auto* view = window.findChild<QWebEngineView*>();
    ASSERT_NE(nullptr, view);
    QSignalSpy loads(view, &QWebEngineView::loadFinished);
    // Waiting for the first load means that any later loadFinished would come from the typed
    // address.
    ASSERT_TRUE(loads.wait(30000));

    auto* list = window.findChild<QComboBox*>(QString::fromUtf8(form::kPageList));
    list->setFocus();
    QTest::keyClicks(list, QString::fromStdString(server.url("/typed/")));
    QTest::keyClick(list, Qt::Key_Return);
    // A one-second quiet period with no load, no request for the typed path and the URL left at
    // the first page shows that the typed text was not opened.
    EXPECT_FALSE(loads.wait(1000));
    EXPECT_FALSE(requested("/typed/"));
    EXPECT_EQ(QString::fromStdString(server.url("/")), view->url().toString());
}

}  // namespace
}  // namespace netclock
