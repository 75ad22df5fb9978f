/*
 * Checks the scripts and callbacks put together before a web view opens, and the page-load state
 * kept beside it. The builder is moved through register_channel_protocol and
 * attach_command_handler, which return it with their part added. The tests then call the stored
 * callbacks directly, as the web view would, and read the resulting scripts from the fixture's
 * journal. A command posted this way runs only once the message queue is pumped.
 */
#include "quor/builder.hpp"
#include "foundation/log_capture.hpp"
#include "quor/bootstrap.hpp"
#include "quor/channel.hpp"
#include "quor/typed_command.hpp"
#include "quor_fixture.hpp"

namespace quor_test {
namespace {

TEST(Bootstrap, TheInvokePartIsAddedOnlyWhenAsked) {
  const std::string plain = quor::bootstrap_scripts(false);
  const std::string full = quor::bootstrap_scripts(true);
  // The invoke part follows the plain scripts after a newline, so the internals part comes before
  // window.invoke is defined.
  EXPECT_TRUE(full.starts_with(plain + "\n"));
  EXPECT_EQ(plain.find("window.invoke ="), std::string::npos);
  EXPECT_NE(full.find("window.invoke ="), std::string::npos);
  EXPECT_NE(plain.find("window.__QUOR_INTERNALS__"), std::string::npos);
}

TEST(PageLoad, EventsUpdateTheCellAndTheLog) {
  // The capture starts before the cell is made, so the count of two also shows that the initial
  // NotStarted state writes no record.
  foundation::log::LogCapture capture;
  auto cell = quor::new_page_load_state_cell();
  EXPECT_EQ(cell->state, quor::PageLoadState::NotStarted);
  quor::update_page_load_state(*cell, wevel::PageLoadEvent::Started);
  quor::update_page_load_state(*cell, wevel::PageLoadEvent::Finished);
  EXPECT_EQ(cell->state, quor::PageLoadState::Finished);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "WebView page load state: Started");
  EXPECT_EQ(records[1].message, "WebView page load state: Finished");
  EXPECT_EQ(records[1].target, "quor::page_load");
  EXPECT_EQ(records[1].level, foundation::log::Level::Info);
}

using Builder = EditorFixture;

TEST_F(Builder, TheChannelSchemeIsRegisteredAndTheHandlerAttachedLast) {
  const wevel::WevelWebContext context;
  auto builder = quor::register_channel_protocol(context);
  EXPECT_TRUE(builder.attributes.attributes().custom_protocols.contains("quor-channel"));
  EXPECT_FALSE(builder.attributes.attributes().ipc_handler);
  EXPECT_FALSE(builder.command_handler);
  EXPECT_FALSE(builder.attributes.deferred_error());

  auto first = quor::CommandHandler::create();
  builder = quor::attach_command_handler(std::move(builder), first);
  builder = quor::attach_command_handler(std::move(builder), handler_);
  EXPECT_EQ(builder.command_handler, handler_);
  EXPECT_EQ(first.use_count(), 1);  // the first handler's page-message callback was released

  handler_->register_command(
      "ping",
      quor::make_typed_command(0, [](int&, const quor::CommandInvocation&) -> std::expected<Json, quor::TypedError> {
        return Json("pong");
      }));
  wevel::http::Request message;
  message.uri = "http://quor-plugin.localhost/index.html";
  // The array form is command, callback id, error id: the success reply below therefore goes to
  // invoke[1], and id 2 would have carried a failure.
  const std::string body = R"(["ping",1,2])";
  message.body.assign(body.begin(), body.end());
  builder.attributes.attributes().ipc_handler(message);
  EXPECT_TRUE(journal_->take_scripts().empty());  // nothing runs inside the callback
  win32_shim::pump_until_idle();
  EXPECT_EQ(journal_->take_scripts(), std::vector<std::string>{R"(window.__QUOR_INTERNALS__.invoke[1]("pong"))"});

  // The registered scheme handler answers through the responder.
  wevel::http::Request preflight;
  preflight.method = "OPTIONS";
  std::optional<std::uint16_t> status;
  // The responder captures a local by reference, and the OPTIONS answer arrives before the handler
  // returns.
  builder.attributes.attributes().custom_protocols.at("quor-channel")(
      "view", preflight, [&](wevel::http::Response r) { status = r.status; });
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace quor_test
