#include "pairing.h"

#include <gtest/gtest.h>

#include "app_delegate.h"
#include "bundle.h"
#include "test_support.h"

using namespace quillpost;
using namespace quillpost::test;

// Cleaning raises letters to upper case, drops what cannot occur in a code and cuts the rest to
// six characters, so K7Q4M2XYZ ends at K7Q4M2. I, L, O, 0 and 1 are dropped, not mapped to a
// similar character, and an accented letter is not reduced to its base letter.
TEST(PairCode, Clean) {
  EXPECT_EQ(PairCode::clean("k7q-4m 2"), QStringLiteral("K7Q4M2"));
  EXPECT_EQ(PairCode::clean("K7Q4M2XYZ"), QStringLiteral("K7Q4M2"));
  EXPECT_EQ(PairCode::clean("IL0O1!"), QString());
  EXPECT_EQ(PairCode::clean("ÄB·c"), QStringLiteral("BC"));
}

TEST(MacPairLink, Parsing) {
  struct Case {
    const char* url;
    // The server has separate states: "server=" gives an empty string, while a bare "server" or no
    // such key gives nullopt. A code that cleans to nothing, like "!!!!", still yields a link, but
    // a missing or empty value yields none. With two codes the first decides, even when it is
    // empty. Scheme and host ignore letter case; the key "code" does not.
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
  for (const Case& c : cases) EXPECT_EQ(MacPairLink::from(QUrl(QString::fromUtf8(c.url))), c.expected) << c.url;
}

// Setting an equal link again is no change and sends no signal. Taking the link clears it, which
// is a change, so the count goes from 1 to 2.
TEST(PairingRequest, NotifiesOnlyOnChange) {
  PairingRequest request;
  int notes = 0;
  auto connection = QObject::connect(&request, &PairingRequest::pendingChanged, [&] { ++notes; });
  MacPairLink link{std::nullopt, "K7Q4M2"};
  request.setPending(link);
  request.setPending(link);
  EXPECT_EQ(notes, 1);
  EXPECT_EQ(request.take(), link);
  EXPECT_FALSE(request.pending());
  EXPECT_EQ(notes, 2);
  // The lambda refers to notes, which was declared after request and so is destroyed before it;
  // the connection is cut while both still exist.
  QObject::disconnect(connection);
}

namespace {

class RecordingPrompter final : public Prompter {
 public:
  QStringList alerts;
  QStringList asked;
  // Index of the button to press. In the server question 1 is Cancel, so a test that wants an
  // unknown server accepted sets 0.
  int answer = 1;
  // Both texts are joined with a bar so that one comparison covers the whole alert.
  void alert(const QString& m, const QString& i) override { alerts << m + "|" + i; }
  int ask(const QString& m, const QString&, const QStringList&) override {
    asked << m;
    return answer;
  }
};

// Puts its own callbacks into a bridge for as long as it lives. The bridge is held by reference
// and has to outlive the recorder.
struct BridgeRecorder {
  OpenWindowBridge& bridge;
  QStringList opened;
  int activations = 0;
  bool setupOpen = false;
  explicit BridgeRecorder(OpenWindowBridge& b) : bridge(b) {
    b.activate = [this] { ++activations; };
    // Answering true means the window was brought forward, and then open is not called. With
    // setupOpen left false, each accepted link counts as one more opened window.
    b.raiseExisting = [this](const QString& id) { return setupOpen && id == "setup"; };
    b.open = [this](const QString& id) { opened << id; };
  }
  // The callbacks hold this pointer, so they are emptied here; a later call through the bridge
  // would otherwise reach a destroyed recorder.
  ~BridgeRecorder() { bridge = OpenWindowBridge{}; }
};

// Starts the model and waits for its first status, which names the saved server.
void load(AppModel& model) {
  model.start();
  ASSERT_TRUE(waitUntil([&] { return model.loaded(); }, 10000));
}

}  // namespace

// The first call finds no window to raise and opens one; the second raises it, so opened stays at
// 1. The app is activated both times, which gives 2.
TEST(OpenSetup, RaisesOrOpensTheSetupWindow) {
  OpenWindowBridge windows;
  {
    BridgeRecorder bridge(windows);
    openSetup(windows);
    EXPECT_EQ(bridge.opened, QStringList{"setup"});
    bridge.setupOpen = true;
    openSetup(windows);
    EXPECT_EQ(bridge.opened.size(), 1);
    EXPECT_EQ(bridge.activations, 2);
  }
  openSetup(windows);  // nothing installed yet: nothing happens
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
    load(*model);
    RecordingPrompter prompter;
    prompter.answer = 0;  // pairs with a server it has not seen
    BridgeRecorder bridge(model->windowBridge());
    AppDelegate::Options o;
    o.model = model.get();
    o.prompter = &prompter;
    o.singleInstance = false;
    AppDelegate delegate(o);
    delegate.handle(QUrl(QString::fromUtf8(c.url)));
    EXPECT_EQ(model->pairingRequest().pending().has_value(), c.accepted) << c.url;
    // A refused link opens no window and leaves nothing pending; the alert is its only effect.
    EXPECT_EQ(bridge.opened.size(), c.accepted ? 1 : 0) << c.url;
    if (!c.accepted) {
      ASSERT_EQ(prompter.alerts.size(), 1) << c.url;
      EXPECT_EQ(prompter.alerts.first(), "This pairing link wasn't used|" + AppModel::dryRunRefusal());
    }
  }
}

TEST(HandleLink, LastAcceptedLinkStaysPendingAndBadOnesAreIgnored) {
  ModelRig rig;
  auto model = rig.make();
  load(*model);
  RecordingPrompter prompter;
  prompter.answer = 0;  // pairs with a server it has not seen
  BridgeRecorder bridge(model->windowBridge());
  AppDelegate::Options o;
  o.model = model.get();
  o.prompter = &prompter;
  o.singleInstance = false;
  AppDelegate delegate(o);
  // The links are handled in order. The first is accepted without a question, the second is no
  // pairing link and is passed over, and the third, confirmed with answer 0, replaces the first.
  // Two accepted links give two opened windows, because the recorder never reports one as already
  // open.
  delegate.openURLs({QUrl("quillpost-mac://pair?code=AAAAAA"), QUrl("https://x.test"),
                     QUrl("quillpost-mac://pair?code=BBBBBB&server=https%3A%2F%2Fs.test")});
  ASSERT_TRUE(model->pairingRequest().pending());
  EXPECT_EQ(model->pairingRequest().pending()->code, QStringLiteral("BBBBBB"));
  EXPECT_EQ(model->pairingRequest().pending()->server, QStringLiteral("https://s.test"));
  EXPECT_EQ(bridge.opened.size(), 2);
}

namespace {

// Stands in for the user when a server has to be confirmed and keeps the whole question for
// checking. An alert fails the test, since an unknown server is to be asked about, not refused
// outright.
class ServerQuestionPrompter final : public Prompter {
 public:
  struct Question {
    QString message;
    QString informative;
    QStringList buttons;
    int defaultIndex = -1;
  };
  QList<Question> questions;
  int answer = 1;
  void alert(const QString&, const QString&) override { ADD_FAILURE() << "no alert expected"; }
  // A question put without a default is recorded with -1, so it cannot pass the later check that
  // Cancel, index 1, is the default.
  int ask(const QString& m, const QString& i, const QStringList& b) override { return askWithDefault(m, i, b, -1); }
  int askWithDefault(const QString& m, const QString& i, const QStringList& b, int d) override {
    questions << Question{m, i, b, d};
    return answer;
  }
};

// The server is percent-encoded so that its own colon, slashes or ampersands stay inside one query
// value.
QString linkTo(const QString& server) {
  return QStringLiteral("quillpost-mac://pair?code=K7Q4M2&server=") +
         QString::fromLatin1(QUrl::toPercentEncoding(server));
}

}  // namespace

// A link may only pair with a server the user has not chosen after a
// question that names it in full; Cancel is the default answer.
TEST(HandleLink, UnknownServersAreConfirmedFirst) {
  const QString saved = QStringLiteral("http://127.0.0.1:8080");  // kPairedStatus's server
  const QString stranger = QStringLiteral("https://evil.example:8443/relay");
  // The comparison with known servers ignores letter case and a trailing slash, but the port
  // counts: 8081 is asked about although 8080 is saved. Only answer 0 accepts; Cancel (1) and a
  // closed dialog (-1) both refuse. The rows that expect no question use answer 1, so a question
  // asked by mistake would also lose the link.
  struct Case {
    const char* name;
    QString url;
    int answer;
    bool asked;
    bool accepted;
  };
  const Case cases[] = {
      {"no server", QStringLiteral("quillpost-mac://pair?code=K7Q4M2"), 1, false, true},
      {"default server", linkTo(defaultServer()), 1, false, true},
      {"default server, other spelling", linkTo(defaultServer().toUpper() + "/"), 1, false, true},
      {"saved server", linkTo(saved), 1, false, true},
      {"saved server, trailing slash", linkTo(saved + "/"), 1, false, true},
      {"saved host, other port", linkTo(QStringLiteral("http://127.0.0.1:8081")), 1, true, false},
      {"stranger, Cancel", linkTo(stranger), 1, true, false},
      {"stranger, closed", linkTo(stranger), -1, true, false},
      {"stranger, Pair with this server", linkTo(stranger), 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelRig rig;
    rig.tool.answer("status", kPairedStatus);
    auto model = rig.make();
    load(*model);
    ServerQuestionPrompter prompter;
    prompter.answer = c.answer;
    BridgeRecorder bridge(model->windowBridge());
    AppDelegate::Options o;
    o.model = model.get();
    o.prompter = &prompter;
    o.singleInstance = false;
    AppDelegate delegate(o);
    delegate.handle(QUrl(c.url));
    EXPECT_EQ(model->pairingRequest().pending().has_value(), c.accepted);
    EXPECT_EQ(bridge.opened.size(), c.accepted ? 1 : 0);
    // This has to be a fatal check, because first() below must not be called on an empty list.
    ASSERT_EQ(prompter.questions.size(), c.asked ? 1 : 0);
    if (c.asked) {
      const auto& q = prompter.questions.first();
      EXPECT_EQ(q.message, QStringLiteral("Pair with this server?"));
      EXPECT_EQ(q.buttons, (QStringList{"Pair with this server", "Cancel"}));
      EXPECT_EQ(q.defaultIndex, 1) << "Cancel is the default";
      // The expected text is taken from the parsed link, so it is the decoded address and not its
      // percent-encoded form.
      EXPECT_TRUE(q.informative.contains(MacPairLink::from(QUrl(c.url))->server.value()))
          << "the address in full: " << q.informative.toStdString();
    }
  }
}

// At launch the saved server is not known yet: the decision waits for the
// first status, then asks only when the server is still unknown.
TEST(HandleLink, LaunchLinkWaitsForTheSavedServer) {
  for (bool savedServer : {true, false}) {
    SCOPED_TRACE(savedServer ? "saved server" : "stranger");
    ModelRig rig;
    rig.tool.answer("status", kPairedStatus);
    auto model = rig.make();
    ServerQuestionPrompter prompter;
    // Cancel in both rounds: the saved server has to be accepted without this answer being used,
    // and the stranger has to be refused by it.
    prompter.answer = 1;
    BridgeRecorder bridge(model->windowBridge());
    AppDelegate::Options o;
    o.model = model.get();
    o.prompter = &prompter;
    o.singleInstance = false;
    AppDelegate delegate(o);
    delegate.handle(
        QUrl(linkTo(savedServer ? QStringLiteral("http://127.0.0.1:8080") : QStringLiteral("https://evil.example"))));
    EXPECT_FALSE(model->pairingRequest().pending()) << "nothing before the status is read";
    EXPECT_TRUE(prompter.questions.isEmpty());
    // Only now is the model started. The held link is decided by the time the model counts as
    // loaded, so the expectations need no further wait.
    load(*model);
    EXPECT_EQ(model->pairingRequest().pending().has_value(), savedServer);
    EXPECT_EQ(prompter.questions.size(), savedServer ? 0 : 1);
  }
}

// Printable ASCII stays as it is, including the query. Other characters are shown as their
// percent-encoded UTF-8 bytes: a line break becomes %0A, the Cyrillic letter U+043E becomes
// %D0%BE, and the right-to-left override U+202E, which would reorder the text around it, becomes
// %E2%80%AE.
TEST(ServerAddress, DisplayShowsHiddenCharacters) {
  EXPECT_EQ(serverForDisplay("https://relay.example:8443/a?b=c"), QStringLiteral("https://relay.example:8443/a?b=c"));
  EXPECT_EQ(serverForDisplay("https://good.example\n.evil.example"),
            QStringLiteral("https://good.example%0A.evil.example"));
  EXPECT_EQ(serverForDisplay(QStringLiteral("https://g\u043Eod.example")), QStringLiteral("https://g%D0%BEod.example"))
      << "a look-alike letter is not shown as the letter it imitates";
  EXPECT_EQ(serverForDisplay("https://a.example\u202E"), QStringLiteral("https://a.example%E2%80%AE"));
}
