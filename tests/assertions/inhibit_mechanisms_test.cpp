// The mechanisms' table and their messages, built and read back on a bus
// connection that runs on a socket pair: no bus daemon, no service.

#include "linux/inhibit/mechanisms.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/assertion_service.h"

namespace kr {
namespace {

// Where logind answers, as the callers are expected to address it.
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

// Closed without flushing: nothing is ever sent, and the peer never answers.
struct CloseUnref {
  // Safe on null too, so a fixture whose SetUp failed before the bus existed still tears down.
  void operator()(sd_bus* b) const { sd_bus_close_unref(b); }
};

// A connection that builds messages: one end of a socket pair, never
// authenticated, never sending.
class Messages : public ::testing::Test {
 protected:
  // A failed ASSERT here returns from SetUp, and gtest then skips the test body, so the tests use
  // bus_ without checking it.
  void SetUp() override {
    int fds[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    own_ = Fd(fds[0]);
    peer_ = Fd(fds[1]);
    sd_bus* raw = nullptr;
    ASSERT_GE(sd_bus_new(&raw), 0);
    bus_.reset(raw);
    // One descriptor serves as both input and output, since a socket carries both directions.
    ASSERT_GE(sd_bus_set_fd(raw, own_.get(), own_.get()), 0);
    // sd-bus refuses to create messages on a connection that has not been started. Starting only
    // begins the handshake, which the silent peer leaves unfinished.
    ASSERT_GE(sd_bus_start(raw), 0);
  }

  // Seals a message as if it went out, and rewinds it to be read.
  bool seal(sd_bus_message* m) {
    // The cookie is raised before use because D-Bus forbids serial 0, so the first message gets 1.
    // Contents can be read only after sealing, and the rewind with 1 goes back to the start of the
    // whole message rather than of one container.
    return sd_bus_message_seal(m, ++cookie_, 0) >= 0 && sd_bus_message_rewind(m, 1) >= 0;
  }

  // A sealed Inhibit call of `m`, for the replies to answer.
  BusMessage sealedCall(const InhibitMechanism& m) {
    // Null tells the caller that building or sealing failed. The sealing matters because sd-bus
    // makes replies and errors only from a sealed call.
    BusMessage call = newInhibitCall(bus_.get(), m, ":1.7", "KavunaRuro");
    if (!call || !seal(call.get())) return nullptr;
    return call;
  }

  // A sealed reply from `sender` ("" for none) to `call`, with what `fill` appends.
  template <class Fill>
  BusMessage reply(sd_bus_message* call, const char* sender, Fill fill) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_return(call, &raw) < 0) return nullptr;
    // Owned from here on, so each early return below releases the message.
    BusMessage r(raw);
    // Has to come before the seal, after which the header is fixed. With "" the message keeps no
    // sender at all, which is what the NoSender case needs.
    if (*sender && sd_bus_message_set_sender(raw, sender) < 0) return nullptr;
    if (!fill(raw) || !seal(raw)) return nullptr;
    return r;
  }

  // A sealed error reply to `call`, from ":1.7". The text goes through "%s", so a percent sign in
  // it is not taken for a format.
  BusMessage error(sd_bus_message* call, const char* name, const char* message) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_errorf(call, &raw, name, "%s", message) < 0) return nullptr;
    BusMessage r(raw);
    if (sd_bus_message_set_sender(raw, ":1.7") < 0 || !seal(raw)) return nullptr;
    return r;
  }

  Fd own_;
  // Never read from. The NoSender case also appends it where a reply needs some valid descriptor.
  Fd peer_;
  std::unique_ptr<sd_bus, CloseUnref> bus_;
  // The last serial given out by seal(), so a call and its reply in one test get different ones.
  std::uint64_t cookie_ = 0;
};

// Names a parameterized test after its case. gtest accepts only letters, digits and underscores
// there, and each name once per suite, so labels have to keep to that.
template <class Case>
std::string labelOf(const ::testing::TestParamInfo<Case>& info) {
  return info.param.label;
}

// Finds a table entry by both keys, since one service can appear under both kinds.
const InhibitMechanism& mechanismOf(std::string_view type, std::string_view service) {
  for (const InhibitMechanism& m : kInhibitMechanisms)
    if (m.type == type && m.service == service) return m;
  // ASSERT macros cannot be used in a function that returns a value. This records the failure and
  // goes on with the first entry, because a reference has to come back.
  ADD_FAILURE() << "no mechanism " << service << " for " << type;
  return kInhibitMechanisms[0];
}

// ---- The order in which each kind is asked ---------------------------------

TEST(InhibitMechanisms, EachKindIsAskedOfTheDesktopsServicesInOrder) {
  std::vector<std::string> system, display;
  for (const InhibitMechanism& m : kInhibitMechanisms) {
    // The rank is the entry's index in the table; comparing addresses shows it is this very entry
    // and not an equal one.
    EXPECT_EQ(&kInhibitMechanisms[rankOf(m)], &m);
    if (m.type == kSystemAssertion) system.emplace_back(m.service);
    if (m.type == kDisplayAssertion) display.emplace_back(m.service);
  }
  // Filtering keeps the table's order, so each list shows which service is asked first for its
  // kind.
  EXPECT_EQ(system, (std::vector<std::string>{"org.gnome.SessionManager",
                                              "org.freedesktop.PowerManagement", kLogind}));
  EXPECT_EQ(display,
            (std::vector<std::string>{"org.gnome.SessionManager", "org.freedesktop.ScreenSaver",
                                      "org.xfce.ScreenSaver", kLogind}));
}

// ---- The Inhibit call of each mechanism ------------------------------------

struct CallCase {
  std::string_view type;
  const char* service;
  const char* path;
  const char* interface;
  // In D-Bus notation: "s" is a string and "u" an unsigned 32-bit number, so "susu" takes four
  // arguments that alternate.
  const char* signature;
  // The arguments as text, in order; numbers in decimal.
  std::vector<std::string> arguments;
  const char* uninhibit;  // null: released by closing the lock
};

// Written out as literals instead of being taken from the table, so that a changed path, member or
// argument in the table shows up as a difference.
const CallCase kCalls[] = {
    {kSystemAssertion,
     "org.gnome.SessionManager",
     "/org/gnome/SessionManager",
     "org.gnome.SessionManager",
     "susu",
     {"KavunaRuro", "0", "起きている", "4"},
     "Uninhibit"},
    {kSystemAssertion,
     "org.freedesktop.PowerManagement",
     "/org/freedesktop/PowerManagement/Inhibit",
     "org.freedesktop.PowerManagement.Inhibit",
     "ss",
     {"KavunaRuro", "起きている"},
     "UnInhibit"},
    {kSystemAssertion,
     "org.freedesktop.login1",
     "/org/freedesktop/login1",
     "org.freedesktop.login1.Manager",
     "ssss",
     {"sleep", "KavunaRuro", "起きている", "block"},
     nullptr},
    {kDisplayAssertion,
     "org.gnome.SessionManager",
     "/org/gnome/SessionManager",
     "org.gnome.SessionManager",
     "susu",
     {"KavunaRuro", "0", "画面も起きている", "8"},
     "Uninhibit"},
    {kDisplayAssertion,
     "org.freedesktop.ScreenSaver",
     "/org/freedesktop/ScreenSaver",
     "org.freedesktop.ScreenSaver",
     "ss",
     {"KavunaRuro", "画面も起きている"},
     "UnInhibit"},
    {kDisplayAssertion,
     "org.xfce.ScreenSaver",
     "/org/xfce/ScreenSaver",
     "org.xfce.ScreenSaver",
     "ss",
     {"KavunaRuro", "画面も起きている"},
     "UnInhibit"},
    {kDisplayAssertion,
     "org.freedesktop.login1",
     "/org/freedesktop/login1",
     "org.freedesktop.login1.Manager",
     "ssss",
     {"idle", "KavunaRuro", "画面も起きている", "block"},
     nullptr},
};

// The arguments of a sealed message of strings and 32-bit numbers, as text.
std::vector<std::string> argumentsOf(sd_bus_message* m) {
  std::vector<std::string> out;
  for (;;) {
    char type = 0;
    // Gives 0 at the end of the message and a negative number on an error; both end the loop with
    // what was read so far.
    if (sd_bus_message_peek_type(m, &type, nullptr) <= 0) break;
    if (type == 's') {
      const char* s = nullptr;
      if (sd_bus_message_read_basic(m, 's', &s) <= 0) break;
      // The string belongs to the message, so it is copied.
      out.emplace_back(s);
    } else if (type == 'u') {
      std::uint32_t u = 0;
      if (sd_bus_message_read_basic(m, 'u', &u) <= 0) break;
      out.push_back(std::to_string(u));
    } else {
      // Leaves a visible mark, such as "?h" for a descriptor, which makes the comparison fail. It
      // has to stop here: the argument was not consumed, and the next peek would find it again for
      // ever.
      out.push_back(std::string("?") + type);
      break;
    }
  }
  return out;
}

TEST_F(Messages, EachMechanismsCallsSayWhatItsServiceExpects) {
  // Together with the lookup of each row below, this makes a mechanism added to the table without
  // a row here fail the test.
  ASSERT_EQ(std::size(kCalls), kInhibitMechanisms.size());
  for (const CallCase& c : kCalls) {
    SCOPED_TRACE(std::string(c.type) + " " + c.service);
    const InhibitMechanism& m = mechanismOf(c.type, c.service);
    BusMessage call = newInhibitCall(bus_.get(), m, ":1.7", "KavunaRuro");
    ASSERT_TRUE(call);
    ASSERT_TRUE(seal(call.get()));
    // To the connection that owns the name now, never starting a service.
    EXPECT_STREQ(sd_bus_message_get_destination(call.get()), ":1.7");
    EXPECT_EQ(sd_bus_message_get_auto_start(call.get()), 0);
    EXPECT_STREQ(sd_bus_message_get_path(call.get()), c.path);
    EXPECT_STREQ(sd_bus_message_get_interface(call.get()), c.interface);
    EXPECT_STREQ(sd_bus_message_get_member(call.get()), "Inhibit");
    // The 1 asks for the signature of the whole message, wherever reading stands.
    EXPECT_STREQ(sd_bus_message_get_signature(call.get(), 1), c.signature);
    EXPECT_EQ(argumentsOf(call.get()), c.arguments);

    // 77 stands for a cookie from an earlier grant. The mechanisms that give a lock have nothing
    // to send back, so no message is expected from them.
    BusMessage back = newUninhibitCall(bus_.get(), m, ":1.7", 77);
    if (!c.uninhibit) {
      EXPECT_FALSE(back);
      continue;
    }
    ASSERT_TRUE(back);
    ASSERT_TRUE(seal(back.get()));
    EXPECT_STREQ(sd_bus_message_get_destination(back.get()), ":1.7");
    EXPECT_STREQ(sd_bus_message_get_path(back.get()), c.path);
    EXPECT_STREQ(sd_bus_message_get_interface(back.get()), c.interface);
    EXPECT_STREQ(sd_bus_message_get_member(back.get()), c.uninhibit);
    // The cookie is the only argument: nothing else identifies the grant to the service.
    EXPECT_EQ(argumentsOf(back.get()), std::vector<std::string>{"77"});
  }
}

TEST_F(Messages, ListInhibitorsAsksLogindWithoutStartingIt) {
  BusMessage call = newListInhibitorsCall(bus_.get());
  ASSERT_TRUE(call);
  ASSERT_TRUE(seal(call.get()));
  // Goes to the well-known name, where the Inhibit calls go to a unique one such as ":1.7". A
  // message to a well-known name could start the service, so the flag checked at the end counts
  // here.
  EXPECT_STREQ(sd_bus_message_get_destination(call.get()), kLogind);
  EXPECT_STREQ(sd_bus_message_get_path(call.get()), kLogindPath);
  EXPECT_STREQ(sd_bus_message_get_interface(call.get()), kLogindManager);
  EXPECT_STREQ(sd_bus_message_get_member(call.get()), "ListInhibitors");
  EXPECT_EQ(sd_bus_message_get_auto_start(call.get()), 0);
}

// ---- What an Inhibit reply grants ------------------------------------------

TEST_F(Messages, ACookieIsGrantedByTheConnectionThatSentIt) {
  const InhibitMechanism& m = mechanismOf(kDisplayAssertion, "org.freedesktop.ScreenSaver");
  BusMessage call = sealedCall(m);
  ASSERT_TRUE(call);
  BusMessage r = reply(call.get(), ":1.7", [](sd_bus_message* raw) {
    // The explicit 32-bit type matters, because the arguments are variadic and sd-bus reads them
    // by the signature alone.
    return sd_bus_message_append(raw, "u", std::uint32_t{42}) >= 0;
  });
  ASSERT_TRUE(r);
  std::string answer;
  // `answer` is for the words of a refusal; the assertion prints them if no grant comes back.
  const std::optional<InhibitGrant> g = readGrant(r.get(), m, answer);
  ASSERT_TRUE(g) << answer;
  EXPECT_EQ(g->cookie, 42u);
  // The owner comes from the reply's sender field, and is the connection a later Uninhibit has to
  // address.
  EXPECT_EQ(g->owner, ":1.7");
  EXPECT_FALSE(g->lock);
}

TEST_F(Messages, ALogindLockIsADescriptorOfOurOwn) {
  const InhibitMechanism& m = mechanismOf(kSystemAssertion, kLogind);
  BusMessage call = sealedCall(m);
  ASSERT_TRUE(call);
  int pipe[2] = {-1, -1};
  // Any descriptor would do as a lock; a pipe has an inode of its own by which it can be
  // recognized.
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  const Fd readEnd(pipe[0]);
  const Fd writeEnd(pipe[1]);
  BusMessage r = reply(call.get(), ":1.3", [&](sd_bus_message* raw) {
    // sd-bus puts a duplicate into the message, so writeEnd stays ours to close.
    return sd_bus_message_append(raw, "h", writeEnd.get()) >= 0;
  });
  ASSERT_TRUE(r);
  std::string answer;
  std::optional<InhibitGrant> g = readGrant(r.get(), m, answer);
  ASSERT_TRUE(g) << answer;
  ASSERT_TRUE(g->lock);
  EXPECT_EQ(g->owner, ":1.3");
  // The same pipe's write end, and still open once the reply is gone.
  r.reset();
  struct stat ours {};
  struct stat sent {};
  // fstat fails on a closed descriptor, so success shows that the lock did not go away with the
  // reply.
  ASSERT_EQ(::fstat(g->lock.get(), &ours), 0);
  ASSERT_EQ(::fstat(writeEnd.get(), &sent), 0);
  // The lock is a duplicate with another number, so the inode is what tells that both refer to one
  // pipe.
  EXPECT_EQ(ours.st_ino, sent.st_ino);
}

// What one bad reply holds and the words expected for it. With `error` null, the sender decides: a
// name gives a reply of the wrong type, "" one of the right type without a sender.
struct RefusalCase {
  const char* label;
  const char* error;    // null: a reply that is not an error
  const char* message;  // the error's message
  const char* sender;   // "" for none
  const char* answer;
};

// Lets gtest print a case by its label instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const RefusalCase& c) { return os << c.label; }

// A missing reply gets fixed words and drops the error's own text, while other errors are quoted
// by name and message.
const RefusalCase kRefusals[] = {
    {"AnError", "org.freedesktop.DBus.Error.AccessDenied", "Inhibiting is not allowed", ":1.7",
     "refused (org.freedesktop.DBus.Error.AccessDenied: Inhibiting is not allowed)"},
    {"NoAnswerInTime", SD_BUS_ERROR_NO_REPLY, "Method call timed out", ":1.7", "no answer in time"},
    {"AnotherSignature", nullptr, nullptr, ":1.7", "answered with something else than a grant"},
    {"NoSender", nullptr, nullptr, "", "answered with something else than a grant"},
};

class Refusals : public Messages, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, GrantNothingAndSayWhy) {
  const RefusalCase& c = GetParam();
  // Each refusal is tried on each mechanism, because cookies and locks are read differently but
  // have to fail with the same words.
  for (const InhibitMechanism& m : kInhibitMechanisms) {
    SCOPED_TRACE(std::string(m.type) + " " + m.service);
    BusMessage call = sealedCall(m);
    ASSERT_TRUE(call);
    BusMessage r;
    if (c.error) {
      r = error(call.get(), c.error, c.message);
    } else if (*c.sender) {
      // A string, where a cookie or a descriptor belongs.
      r = reply(call.get(), c.sender,
                [](sd_bus_message* raw) { return sd_bus_message_append(raw, "s", "42") >= 0; });
    } else {
      // The right type, but nobody to give it back to.
      r = reply(call.get(), "", [&](sd_bus_message* raw) {
        // logind's grant is a descriptor, the others' a number. With the right type in place, only
        // the missing sender can be the reason for the refusal.
        return m.via == InhibitMechanism::Via::logind
                   ? sd_bus_message_append(raw, "h", peer_.get()) >= 0
                   : sd_bus_message_append(raw, "u", std::uint32_t{42}) >= 0;
      });
    }
    ASSERT_TRUE(r);
    std::string answer;
    EXPECT_FALSE(readGrant(r.get(), m, answer));
    EXPECT_EQ(answer, c.answer);
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, Refusals, ::testing::ValuesIn(kRefusals), labelOf<RefusalCase>);

// ---- logind's list of locks ------------------------------------------------

struct Row {
  // The fields of one listed lock that decide the count. `what` may name several kinds joined by
  // colons.
  const char* what;
  const char* mode;
  std::uint32_t pid;
};

struct ListCase {
  const char* label;
  std::vector<Row> rows;
  // The counts expected for the process kUs.
  int sleep;
  int idle;
};

std::ostream& operator<<(std::ostream& os, const ListCase& c) { return os << c.label; }

constexpr std::uint32_t kUs = 4242;

// A lock counts once for each kind it names, if its mode is exactly "block" and its pid is ours.
// In "Twice", "sleep" and "idle:sleep" give sleep 1 + 1 = 2 and idle 1.
const ListCase kLists[] = {
    {"Empty", {}, 0, 0},
    {"OneOfEach", {{"sleep", "block", kUs}, {"idle", "block", kUs}}, 1, 1},
    {"OtherProcesses", {{"sleep", "block", kUs + 1}, {"idle", "block", 1}}, 0, 0},
    {"DelayLocksKeepNothingAwake", {{"sleep", "delay", kUs}, {"sleep", "block-weak", kUs}}, 0, 0},
    {"OneLockForBothKinds", {{"sleep:idle", "block", kUs}}, 1, 1},
    {"OtherKindsAreNotCounted",
     {{"shutdown:handle-lid-switch", "block", kUs}, {"idle:shutdown", "block", kUs}},
     0,
     1},
    {"Twice", {{"sleep", "block", kUs}, {"idle:sleep", "block", kUs}}, 2, 1},
};

class Lists : public Messages, public ::testing::WithParamInterface<ListCase> {};

TEST_P(Lists, CountOurBlockLocksPerKind) {
  const ListCase& c = GetParam();
  BusMessage call = newListInhibitorsCall(bus_.get());
  ASSERT_TRUE(call);
  ASSERT_TRUE(seal(call.get()));
  BusMessage r = reply(call.get(), ":1.3", [&](sd_bus_message* raw) {
    // Opened even when there are no rows: an empty array of the right type is a valid list and
    // gives 0 and 0, not a missing result.
    if (sd_bus_message_open_container(raw, 'a', "(ssssuu)") < 0) return false;
    for (const Row& row : c.rows)
      if (sd_bus_message_append(raw, "(ssssuu)", row.what, "who", "why", row.mode, 1000u, row.pid) <
          0)
        return false;
    return sd_bus_message_close_container(raw) >= 0;
  });
  ASSERT_TRUE(r);
  // The pid is passed in, so the rows can use an invented one instead of the test's own.
  const std::optional<LogindLocks> locks = readLogindLocks(r.get(), kUs);
  ASSERT_TRUE(locks);
  EXPECT_EQ(locks->sleep, c.sleep);
  EXPECT_EQ(locks->idle, c.idle);
}

INSTANTIATE_TEST_SUITE_P(ListInhibitors, Lists, ::testing::ValuesIn(kLists), labelOf<ListCase>);

// A reply that cannot be read gives no result, which callers can tell from a list with zero locks.
TEST_F(Messages, AListThatIsNoListCountsNothing) {
  BusMessage call = newListInhibitorsCall(bus_.get());
  ASSERT_TRUE(call);
  ASSERT_TRUE(seal(call.get()));
  BusMessage refused = error(call.get(), "org.freedesktop.DBus.Error.AccessDenied", "no");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(readLogindLocks(refused.get(), kUs));
  BusMessage other = reply(call.get(), ":1.3", [](sd_bus_message* raw) {
    // The 1 is the number of array elements. The strings look like a lock, but the element type is
    // not "(ssssuu)".
    return sd_bus_message_append(raw, "a(ss)", 1, "sleep", "block") >= 0;
  });
  ASSERT_TRUE(other);
  EXPECT_FALSE(readLogindLocks(other.get(), kUs));
}

// ---- Errors in words -------------------------------------------------------

sd_bus_error errorOf(const char* name, const char* message) { return {name, message, 0}; }

// Control characters become spaces, so a service cannot break the line: "first\nsecond\tthird\x7f"
// turns into "first second third ", the last space being the DEL. An empty message drops the colon
// too.
TEST(InhibitFailures, SayWhatTheServiceAnsweredOnOneLine) {
  const struct {
    const char* name;
    const char* message;
    const char* words;
  } cases[] = {
      {SD_BUS_ERROR_NO_REPLY, "Method call timed out", "no answer in time"},
      {SD_BUS_ERROR_TIMEOUT, "", "no answer in time"},
      {"org.freedesktop.DBus.Error.AccessDenied", "",
       "refused (org.freedesktop.DBus.Error.AccessDenied)"},
      {"org.example.Error\nForged", "first\nsecond\tthird\x7f",
       "refused (org.example.Error Forged: first second third )"},
      {nullptr, nullptr, "failed"},
  };
  for (const auto& c : cases) {
    // Only points at the strings of the case, which have to outlive it.
    const sd_bus_error e = errorOf(c.name, c.message);
    EXPECT_EQ(failure(c.name ? &e : nullptr), c.words);
  }
  const std::string longMessage(1000, 'x');
  const sd_bus_error chatty = errorOf("org.example.Error", longMessage.c_str());
  // 1000 characters go in; the limit covers the error's name and the words around it as well.
  EXPECT_LT(failure(&chatty).size(), 300u) << "a service's words are cut";
}

// These errors can pass once the service has finished starting, so they are told apart from a real
// answer such as a denial, and from no error at all.
TEST(InhibitFailures, AServiceThatHasItsNameButNoObjectYetIsNotServingYet) {
  for (const char* name :
       {SD_BUS_ERROR_UNKNOWN_OBJECT, SD_BUS_ERROR_UNKNOWN_METHOD, SD_BUS_ERROR_UNKNOWN_INTERFACE,
        SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER}) {
    const sd_bus_error e = errorOf(name, "");
    EXPECT_TRUE(notServingYet(&e)) << name;
  }
  for (const char* name :
       {SD_BUS_ERROR_ACCESS_DENIED, SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_FAILED}) {
    const sd_bus_error e = errorOf(name, "");
    EXPECT_FALSE(notServingYet(&e)) << name;
  }
  EXPECT_FALSE(notServingYet(nullptr));
}

}  // namespace
}  // namespace kr
