// Analytics events as the development backend receives them.
#include "backend/AnalyticsService.h"
#include "support/DevBackend.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::DevBackend;

namespace {

// Returns the first event whose properties carry this ui_name and element_name. An empty element
// matches only events without an element_name, such as page opens. When nothing matches it returns
// an empty object, so later checks fail with a message instead of crashing.
QJsonObject findEvent(const QList<QJsonObject>& events, const QString& uiName, const QString& element = QString())
{
    for (const QJsonObject& e : events) {
        const QJsonObject p = e.value("properties").toObject();
        if (p.value("ui_name").toString() == uiName && p.value("element_name").toString() == element)
            return e;
    }
    return QJsonObject();
}

} // namespace

// Each test gets its own development backend, and SetUp stops the test at once with the backend's
// start error if it did not come up, so no later check runs against a dead server.
class AnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString(); }
    DevBackend backend;
};

// Sends one page open and four element uses, with a full, partial and empty ProjectSummary. It
// then checks the fields shared by all events and the properties of each one.
TEST_F(AnalyticsTest, EventsArriveWithTheirFields)
{
    AnalyticsService analytics;
    analytics.trackPageOpen("SDK模板工程更新");
    analytics.trackElementUse("IPA导出-选择工程目录", "IPA导出");
    analytics.trackElementUse("广告配置更新-开始执行", "广告配置更新",
                              ProjectSummary{"zeq123", "我的游戏", "com.example.game"});
    analytics.trackElementUse("Cocos解密-执行失败", "Cocos解密", ProjectSummary{"zeq9", "", "com.example.other"});
    analytics.trackElementUse("APK/AAB导出-执行成功", "APK/AAB导出", ProjectSummary{});
    // Waits until all five reports have reached the backend. On failure it prints how many did
    // arrive.
    ASSERT_TRUE(backend.waitForEvents(5)) << backend.events().size();
    const QList<QJsonObject> events = backend.events();
    EXPECT_EQ(events.size(), 5);

    // The username and name fields both carry the local host name, whatever the event.
    const QString host = QHostInfo::localHostName();
    for (const QJsonObject& e : events) {
        EXPECT_EQ(e.value("username").toString(), host);
        EXPECT_EQ(e.value("name").toString(), host);
        EXPECT_EQ(e.value("zeqId").toString(), "b7e5f0c29d8e1a7f3b6c0d9e2");
        EXPECT_EQ(e.value("chnl").toString(), "Corvane");
        EXPECT_EQ(e.value("systemRole").toString(), "CP研发");
        // Seven keys: the five checked above plus eventName and properties, so any extra top-level
        // field fails the test.
        EXPECT_EQ(e.keys().size(), 7);
    }

    // A page open is recorded under the page name with the suffix "-页面访问" as its ui_name, and
    // carries no element_name.
    const QJsonObject open = findEvent(events, "SDK模板工程更新-页面访问");
    EXPECT_EQ(open.value("eventName").toString(), "ui_open");
    EXPECT_EQ(open.value("properties").toObject().keys(), QStringList{"ui_name"});

    struct Case {
        const char* page;
        const char* element;
        QJsonObject properties;
    };
    // The expected properties must match exactly. The two game fields and _pkg appear only when a
    // ProjectSummary with values is given. The empty ProjectSummary in the last case adds nothing.
    const Case cases[] = {
        {"IPA导出", "IPA导出-选择工程目录", {{"ui_name", "IPA导出"}, {"element_name", "IPA导出-选择工程目录"}}},
        {"广告配置更新", "广告配置更新-开始执行",
         {{"ui_name", "广告配置更新"}, {"element_name", "广告配置更新-开始执行"}, {"game_id", "zeq123"},
          {"game_name", "我的游戏"}, {"_pkg", "com.example.game"}}},
        // An empty app name sends no game_name at all.
        {"Cocos解密", "Cocos解密-执行失败",
         {{"ui_name", "Cocos解密"}, {"element_name", "Cocos解密-执行失败"}, {"game_id", "zeq9"},
          {"_pkg", "com.example.other"}}},
        {"APK/AAB导出", "APK/AAB导出-执行成功", {{"ui_name", "APK/AAB导出"}, {"element_name", "APK/AAB导出-执行成功"}}},
    };
    for (const Case& c : cases) {
        const QJsonObject e = findEvent(events, c.page, c.element);
        EXPECT_EQ(e.value("eventName").toString(), "element_use") << c.element;
        EXPECT_EQ(e.value("properties").toObject(), c.properties) << c.element;
    }
}

// Each case builds a service against a bad or slow backend URL. Eight tracking calls must return
// within 500 ms altogether, so sending must not wait on the network.
TEST_F(AnalyticsTest, UnreachableOrHangingBackendNeverBlocksTheCaller)
{
    struct Case {
        const char* name;
        QString base;
    };
    // Holds each event response for 1000 ms. A caller that waited for even one answer would exceed
    // the 500 ms bound.
    backend.setFault("/Varnholt/api/report/event", {.delayMs = 1000});
    const Case cases[] = {
        {"nothing listens", "http://127.0.0.1:1"},
        {"backend hangs", backend.baseUrl()},
        {"no address", ""},
        {"address that cannot be formed", "not a url"},
    };
    for (const Case& c : cases) {
        Settings s = backend.settings();
        s.backendUrl = c.base;
        AnalyticsService analytics(s);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 8; ++i)
            analytics.trackElementUse("IPA导出-开始导出", "IPA导出", ProjectSummary{"z", "n", "b"});
        EXPECT_LT(timer.elapsed(), 500) << c.name;
    }
    // The reports end by themselves (dropped or answered late), without reaching the caller.
    EXPECT_TRUE(AnalyticsService::waitForPending(30000));
}

// Destroys the service right after queuing one report, while the backend still holds the response
// for 300 ms. The report must still arrive and finish without touching the dead service.
TEST_F(AnalyticsTest, ServiceMayGoAwayWhileReportsAreInFlight)
{
    backend.setFault("/Varnholt/api/report/event", {.delayMs = 300});
    {
        AnalyticsService analytics;
        analytics.trackPageOpen("IPA导出");
    }
    EXPECT_TRUE(backend.waitForEvents(1));
    EXPECT_TRUE(AnalyticsService::waitForPending(5000));
}
