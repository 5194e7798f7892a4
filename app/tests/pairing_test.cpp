#include "app_delegate.h"
#include "pairing.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace quillpost;
using namespace quillpost::test;

TEST(PairCode, Clean) {
    EXPECT_EQ(PairCode::clean("k7q-4m 2"), QStringLiteral("K7Q4M2"));
    EXPECT_EQ(PairCode::clean("K7Q4M2XYZ"), QStringLiteral("K7Q4M2"));
    EXPECT_EQ(PairCode::clean("IL0O1!"), QString());
    EXPECT_EQ(PairCode::clean("ÄB·c"), QStringLiteral("BC"));
}

TEST(MacPairLink, Parsing) {
    struct Case {
        const char* url;
        std::optional<MacPairLink> expected;
    } cases[] = {
        {"quillpost-mac://pair?code=k7q-4m2&server=http%3A%2F%2F127.0.0.1%3A8080",
         MacPairLink{QStringLiteral("http://127.0.0.1:8080"), "K7Q4M2"}},
        {"QUILLPOST-MAC://PAIR?code=K7Q4M2", MacPairLink{std::nullopt, "K7Q4M2"}},
        {"quillpost-mac://pair/?code=K7Q4M2&server=", MacPairLink{QString(), "K7Q4M2"}},
        {"quillpost-mac://pair?code=K7Q4M2&server", MacPairLink{std::nullopt, "K7Q4M2"}},
        {"quillpost-mac://pair?code=!!!!", MacPairLink{std::nullopt, ""}},
        {"quillpost-mac://pair?code=K7Q4M2AB&code=ZZZZZZ", MacPairLink{std::nullopt, "K7Q4M2"}},
        {"quillpost-mac://pair?code=&code=K7Q4M2", std::nullopt},
        {"quillpost-mac://pair?Code=K7Q4M2", std::nullopt},
        {"quillpost-mac://pair?CODE=K7Q4M2", std::nullopt},
        {"quillpost-mac://pair?code", std::nullopt},
        {"quillpost-mac://pair", std::nullopt},
        {"quillpost-mac://other?code=K7Q4M2", std::nullopt},
        {"quillpost://pair?code=K7Q4M2", std::nullopt},
        {"https://pair?code=K7Q4M2", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MacPairLink::from(QUrl(QString::fromUtf8(c.url))), c.expected) << c.url;
}

TEST(PairingRequest, NotifiesOnlyOnChange) {
    PairingRequest& request = PairingRequest::shared();
    request.setPending(std::nullopt);
    int notes = 0;
    auto connection =
        QObject::connect(&request, &PairingRequest::pendingChanged, [&] { ++notes; });
    MacPairLink link{std::nullopt, "K7Q4M2"};
    request.setPending(link);
    request.setPending(link);
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(request.take(), link);
    EXPECT_FALSE(request.pending());
    EXPECT_EQ(notes, 2);
    QObject::disconnect(connection);
}

namespace {

class RecordingPrompter final : public Prompter {
public:
    QStringList alerts;
    QStringList asked;
    int answer = 1;
    void alert(const QString& m, const QString& i) override { alerts << m + "|" + i; }
    int ask(const QString& m, const QString&, const QStringList&) override {
        asked << m;
        return answer;
    }
};

struct BridgeRecorder {
    QStringList opened;
    int activations = 0;
    bool setupOpen = false;
    BridgeRecorder() {
        auto& b = OpenWindowBridge::shared();
        b.activate = [this] { ++activations; };
        b.raiseExisting = [this](const QString& id) { return setupOpen && id == "setup"; };
        b.open = [this](const QString& id) { opened << id; };
    }
    ~BridgeRecorder() { OpenWindowBridge::shared() = OpenWindowBridge{}; }
};

}  // namespace

TEST(OpenSetup, RaisesOrOpensTheSetupWindow) {
    {
        BridgeRecorder bridge;
        openSetup();
        EXPECT_EQ(bridge.opened, QStringList{"setup"});
        bridge.setupOpen = true;
        openSetup();
        EXPECT_EQ(bridge.opened.size(), 1);
        EXPECT_EQ(bridge.activations, 2);
    }
    openSetup();  // nothing installed yet: nothing happens
}

TEST(HandleLink, DryRunRefusesRemoteServersWithAnAlert) {
    struct Case {
        const char* url;
        bool accepted;
    } cases[] = {
        {"quillpost-mac://pair?code=K7Q4M2", false},
        {"quillpost-mac://pair?code=K7Q4M2&server=https%3A%2F%2Fapi.quillpost.app", false},
        {"quillpost-mac://pair?code=K7Q4M2&server=localhost", false},
        {"quillpost-mac://pair?code=K7Q4M2&server=http%3A%2F%2F127.0.0.1%3A9", true},
        {"quillpost-mac://pair?code=K7Q4M2&server=http%3A%2F%2Fdev.localhost", true},
    };
    for (const Case& c : cases) {
        ModelRig rig;
        auto model = rig.make(true);
        RecordingPrompter prompter;
        BridgeRecorder bridge;
        AppDelegate::Options o;
        o.model = model.get();
        o.prompter = &prompter;
        o.singleInstance = false;
        AppDelegate delegate(o);
        PairingRequest::shared().setPending(std::nullopt);
        delegate.handle(QUrl(QString::fromUtf8(c.url)));
        EXPECT_EQ(PairingRequest::shared().pending().has_value(), c.accepted) << c.url;
        EXPECT_EQ(bridge.opened.size(), c.accepted ? 1 : 0) << c.url;
        if (!c.accepted) {
            ASSERT_EQ(prompter.alerts.size(), 1) << c.url;
            EXPECT_EQ(prompter.alerts.first(),
                      "This pairing link wasn't used|" + AppModel::dryRunRefusal());
        }
    }
    PairingRequest::shared().setPending(std::nullopt);
}

TEST(HandleLink, LastAcceptedLinkStaysPendingAndBadOnesAreIgnored) {
    ModelRig rig;
    auto model = rig.make();
    BridgeRecorder bridge;
    AppDelegate::Options o;
    o.model = model.get();
    o.singleInstance = false;
    AppDelegate delegate(o);
    PairingRequest::shared().setPending(std::nullopt);
    delegate.openURLs({QUrl("quillpost-mac://pair?code=AAAAAA"), QUrl("https://x.test"),
                       QUrl("quillpost-mac://pair?code=BBBBBB&server=https%3A%2F%2Fs.test")});
    ASSERT_TRUE(PairingRequest::shared().pending());
    EXPECT_EQ(PairingRequest::shared().pending()->code, QStringLiteral("BBBBBB"));
    EXPECT_EQ(PairingRequest::shared().pending()->server, QStringLiteral("https://s.test"));
    EXPECT_EQ(bridge.opened.size(), 2);
    PairingRequest::shared().setPending(std::nullopt);
}
