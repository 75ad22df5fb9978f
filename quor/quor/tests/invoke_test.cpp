/*
 * Drives the path from a page message to its reply script. A message is parsed strictly, its
 * command is looked up in the handler, and the future the command returns is run while the message
 * queue is pumped; the result then goes to the callback id, or to the error id on failure. One
 * test command answers at once and another is held open by a oneshot, so that a second command, a
 * newer view or a replaced registration can come between start and finish.
 */
#include <thread>

#include "foundation/log_capture.hpp"
#include "quor/typed_command.hpp"
#include "quor_fixture.hpp"

namespace quor_test {
namespace {

using foundation::async::Context;
using foundation::async::Future;
using foundation::async::Poll;
using quor::CommandInvocation;
using quor::CommandResult;

std::string nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "[";
  for (int i = 0; i < depth; ++i) text += "]";
  return text;
}

TEST(InvokeRequestParse, AcceptedAndRefusedForms) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The request object and inner already take two levels, so 125 arrays reach a depth of 127 and
  // parse, while 126 reach 128 and are refused.
  const std::string deep_inner = R"({"cmd":"x","callback":0,"error":1,"inner":{"a":)" + nested(125) + "}}";
  const std::string too_deep_inner = R"({"cmd":"x","callback":0,"error":1,"inner":{"a":)" + nested(126) + "}}";
  // Ids must be plain integers from 0 to 4294967295: even 1e0, equal to 1, is refused. Unknown
  // members pass, but a repeated cmd does not. In the object form inner may be left out but not be
  // null or an array, and the array form stops at four elements.
  const Case cases[] = {
      {R"({"cmd":"request_gui_resize","callback":0,"error":1})", true},
      {R"( {"cmd":"x","callback":4294967295,"error":0,"inner":{},"other":[1]} )", true},
      {R"(["write_to_log",3,4])", true},
      {R"(["write_to_log",3,4,{"entry":{}}])", true},
      {deep_inner, true},
      {too_deep_inner, false},
      {R"(["write_to_log",3,4,{},5])", false},
      {R"({"cmd":"x","callback":0,"error":1,"inner":null})", false},
      {R"({"cmd":"x","callback":0,"error":1,"inner":[1]})", false},
      {R"({"cmd":"x","callback":4294967296,"error":1})", false},
      {R"({"cmd":"x","callback":-1,"error":1})", false},
      {R"({"cmd":"x","callback":1.5,"error":1})", false},
      {R"({"cmd":"x","callback":1e0,"error":1})", false},
      {R"({"cmd":5,"callback":0,"error":1})", false},
      {R"({"cmd":"x","callback":0})", false},
      {R"({"cmd":"x","cmd":"y","callback":0,"error":1})", false},
      {R"({"cmd":"x","callback":0,"error":1} // comment)", false},
      {R"({"cmd":"x","callback":0,"error":1} {})", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(quor::parse_invoke_request(c.text).has_value(), c.valid) << c.text;
}

TEST(InvokeRequestParse, InnerKeepsTheLaterOfRepeatedMembers) {
  // Inside inner a repeated name is tolerated and the last value wins, unlike a repeated cmd in
  // the request itself.
  auto request = quor::parse_invoke_request(R"({"cmd":"x","callback":7,"error":8,"inner":{"a":1,"a":2}})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->callback, 7u);
  EXPECT_EQ(request->error, 8u);
  EXPECT_EQ(*request->inner, (Json{{"a", 2}}));
  EXPECT_TRUE(quor::parse_invoke_request(R"(["x",1,2])")->inner->is_null());
}

TEST(PageOrigin, OnlyTheEmbeddedPagesOriginIsAccepted) {
  // Scheme and host match without regard to case but must match whole: another scheme, an added
  // port or a longer host that merely starts the same is refused. The path and query do not
  // matter.
  EXPECT_TRUE(quor::is_page_origin("http://quor-plugin.localhost/index.html"));
  EXPECT_TRUE(quor::is_page_origin("HTTP://Quor-Plugin.LocalHost"));
  EXPECT_TRUE(quor::is_page_origin("http://quor-plugin.localhost?x=1"));
  for (const char* uri :
       {"https://quor-plugin.localhost/", "http://quor-plugin.localhost.example.com/",
        "http://quor-plugin.localhost:8080/", "http://evil.example/quor-plugin.localhost", "about:blank", ""}) {
    EXPECT_FALSE(quor::is_page_origin(uri)) << uri;
  }
}

// A command that answers with its arguments, or waits for `release` when told to.
struct EchoState {
  int calls = 0;
};

// The state is shared so that a test can read the call count after handing the command over. The
// answer is ready when the callback returns, in contrast to WaitingCommand.
std::shared_ptr<quor::AsyncCommand> echo_command(std::shared_ptr<EchoState> state) {
  return quor::make_typed_command(
      std::move(state),
      [](std::shared_ptr<EchoState>& s, const CommandInvocation& inv) -> std::expected<Json, quor::TypedError> {
        ++s->calls;
        return Json{{"ok", true}, {"applied", false}, {"args", *inv.args}};
      });
}

// A command whose future is ready once the oneshot it waits for delivers.
class WaitingCommand final : public quor::AsyncCommand {
 public:
  Future<CommandResult> call(CommandInvocation) override {
    // call returns before there is a result: the sender goes into senders, in call order, and the
    // test finishes the call later by sending through it. A canceled oneshot becomes an error
    // result.
    auto [sender, receiver] = foundation::async::oneshot<Json>();
    senders.push_back(std::move(sender));
    return foundation::async::map(Future<std::expected<Json, foundation::async::Canceled>>(std::move(receiver)),
                                  [](std::expected<Json, foundation::async::Canceled> v) -> CommandResult {
                                    if (!v) return std::unexpected(Json("canceled"));
                                    return *v;
                                  });
  }
  std::vector<foundation::async::Sender<Json>> senders;
};

using InvokeProtocol = EditorFixture;

TEST_F(InvokeProtocol, ASuccessReplyIsCompactWithMembersSorted) {
  handler_->register_command("echo", echo_command(std::make_shared<EchoState>()));
  EXPECT_EQ(call("echo", Json{{"b", 1.0}, {"a", "x"}}), ok(R"({"applied":false,"args":{"a":"x","b":1.0},"ok":true})"));
}

TEST_F(InvokeProtocol, AnArrayRequestWithoutInnerGivesNullArguments) {
  handler_->register_command("echo", echo_command(std::make_shared<EchoState>()));
  EXPECT_EQ(
      invoke(std::string(R"(["echo",3,4])")),
      std::vector<std::string>{R"(window.__QUOR_INTERNALS__.invoke[3]({"applied":false,"args":null,"ok":true}))"});
}

TEST_F(InvokeProtocol, UnknownCommandsFailWithTheirName) {
  handler_->register_command("get_plugin_info", echo_command(std::make_shared<EchoState>()));
  EXPECT_EQ(call("Get_Plugin_Info", nullptr), failed(R"("Command not found: Get_Plugin_Info")"));
}

TEST_F(InvokeProtocol, InvalidRequestsGetNoAnswerAtAll) {
  // An unknown command in a valid request gets a "Command not found" reply, so silence here shows
  // that the request was dropped at parsing, before the lookup. Not even the error id is used.
  EXPECT_TRUE(invoke(std::string(R"({"cmd":"nope","callback":0,"error":1,"inner":null})")).empty());
  EXPECT_TRUE(invoke(std::string(R"({"cmd":"nope","callback":4294967296,"error":1})")).empty());
}

TEST_F(InvokeProtocol, WithoutAnAttachedViewNothingIsAnswered) {
  // This handler is never given a view through set_webview, so the failure of the unknown command
  // has no page to go to.
  auto bare = quor::CommandHandler::create();
  quor::receive_ipc_message(bare, R"({"cmd":"nope","callback":0,"error":1})");
  win32_shim::pump_until_idle();
  EXPECT_TRUE(journal_->take_scripts().empty());
}

TEST_F(InvokeProtocol, CommandsStartInArrivalOrderAndAWaitingOneAnswersLater) {
  auto waiting = std::make_shared<WaitingCommand>();
  handler_->register_command("wait", waiting);
  handler_->register_command("echo", echo_command(std::make_shared<EchoState>()));
  quor::receive_ipc_message(handler_, R"(["wait",10,11])");
  quor::receive_ipc_message(handler_, R"(["echo",20,21])");
  win32_shim::pump_until_idle();
  auto scripts = journal_->take_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_TRUE(scripts[0].starts_with("window.__QUOR_INTERNALS__.invoke[20]("));
  ASSERT_EQ(waiting->senders.size(), 1u);
  // The result is sent from another thread, while the reply is delivered through this thread's
  // queue, so the queue is pumped until the journal shows the script.
  std::thread([s = std::move(waiting->senders[0])]() mutable { s.send(Json{{"done", true}}); }).join();
  ASSERT_TRUE(win32_shim::pump_until([&] {
    std::lock_guard lock(journal_->mutex);
    return !journal_->scripts.empty();
  }));
  EXPECT_EQ(journal_->take_scripts(),
            std::vector<std::string>{R"(window.__QUOR_INTERNALS__.invoke[10]({"done":true}))"});
}

TEST_F(InvokeProtocol, AReplyNeverReachesANewerView) {
  auto waiting = std::make_shared<WaitingCommand>();
  handler_->register_command("wait", waiting);
  quor::receive_ipc_message(handler_, R"(["wait",10,11])");
  win32_shim::pump_until_idle();
  // The editor page is replaced while the command runs.
  auto newer_journal = std::make_shared<quor_testing::RecordingJournal>();
  webview_.reset();
  webview_.emplace(open_view(newer_journal));
  handler_->set_webview(webview_->downgrade());
  // The call began under the old view and its reply stays tied to that view. Callback id 10 could
  // belong to something else in the newer page, so the result is dropped although the handler now
  // points there.
  waiting->senders[0].send(Json(1));
  win32_shim::pump_until_idle();
  EXPECT_TRUE(newer_journal->take_scripts().empty());
  EXPECT_TRUE(journal_->take_scripts().empty());
}

TEST_F(InvokeProtocol, AReplacedCommandFinishesItsCallAndLaterMessagesReachTheNewOne) {
  auto first = std::make_shared<WaitingCommand>();
  std::weak_ptr<WaitingCommand> first_weak = first;
  handler_->register_command("request_gui_resize", first);
  quor::receive_ipc_message(handler_, R"(["request_gui_resize",1,2])");
  win32_shim::pump_until_idle();
  auto second = std::make_shared<EchoState>();
  handler_->register_command("request_gui_resize", echo_command(second));
  // The sender is moved out before first is reset, as the test could not reach it through first
  // afterwards. With the registration replaced too, the running call alone keeps the command alive
  // until it has finished.
  auto sender = std::move(first->senders[0]);
  first.reset();
  EXPECT_FALSE(first_weak.expired());  // the call in progress holds it
  sender.send(Json("first"));
  win32_shim::pump_until_idle();
  EXPECT_TRUE(first_weak.expired());
  EXPECT_EQ(journal_->take_scripts(), std::vector<std::string>{R"(window.__QUOR_INTERNALS__.invoke[1]("first"))"});
  call("request_gui_resize", nullptr);
  EXPECT_EQ(second->calls, 1);
}

}  // namespace
}  // namespace quor_test
