/*
 * Gives the tests a visible host window, a freshly reset engine and desktop, and callbacks that
 * record what they receive. A builder from product_builder appends to vectors held by the fixture,
 * create attaches the view to the host window, and create_ready also runs the message loop until
 * set-up has finished. The callbacks capture the fixture, so a view made here has to be gone
 * before the fixture is.
 */
#include "fixture.hpp"

namespace wevel::test {
namespace {

// Keeps key messages for the tests and answers 0x1234, so a sender can tell from the result that
// the host handled the key. Everything else gets the default treatment.
LRESULT host_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message >= WM_KEYFIRST && message <= WM_KEYLAST) {
    WevelTest::host_messages().push_back({message, wparam});
    return 0x1234;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

// A window procedure has no fixture pointer, so the list is static. It outlives a single test,
// which is why SetUp clears it.
std::vector<HostMessage>& WevelTest::host_messages() {
  static std::vector<HostMessage> messages;
  return messages;
}

void WevelTest::SetUp() {
  fake::reset();
  fake::retain_pages(true);  // the tests read the pages of views they dropped
  win32_shim::reset_desktop();
  reset_system_functions_for_testing();
  host_messages().clear();
  win32_shim::set_call_observer([](std::string line) { fake::note(std::move(line)); });
  WNDCLASSW host_class{};
  host_class.lpfnWndProc = host_proc;
  host_class.lpszClassName = L"WevelTestHost";
  // The result goes unchecked here because a failed registration shows up as a null host_ below.
  RegisterClassW(&host_class);
  host_ =
      CreateWindowExW(0, L"WevelTestHost", L"host", WS_VISIBLE, 0, 0, 1200, 800, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(host_, nullptr);
  logs_ = std::make_unique<foundation::log::LogCapture>();
}

void WevelTest::TearDown() {
  // Tasks still queued run while the host window exists; the second pump handles what destroying
  // it leaves behind.
  pump();
  DestroyWindow(host_);
  pump();
  // Released only after both pumps, so log lines written during the teardown still go to the
  // capture.
  logs_.reset();
  fake::reset();
  win32_shim::reset_desktop();
  reset_system_functions_for_testing();
}

WevelWebViewBuilder WevelTest::product_builder() {
  return WevelWebViewBuilder(context_)
      .with_asynchronous_custom_protocol("quor-channel",
                                         [this](std::string_view, http::Request request, ProtocolResponder respond) {
                                           served_.push_back(request);
                                           http::Response response;
                                           response.status = 404;
                                           respond(std::move(response));
                                         })
      .with_custom_protocol("quor-plugin",
                            [this](std::string_view, const http::Request& request) {
                              served_.push_back(request);
                              http::Response response;
                              response.headers.insert("Content-Type", "text/html");
                              response.body = http::Body(std::string_view("<html></html>"));
                              return response;
                            })
      .with_ipc_handler([this](const http::Request& request) { ipc_messages_.push_back(request); })
      .with_initialization_script("window.__boot = 1;", true)
      .with_on_page_load_handler(
          [this](PageLoadEvent event, std::string_view url) { page_loads_.emplace_back(event, std::string(url)); })
      .with_creation_failure_reporter([this](std::string_view code, std::string_view message) {
        reports_.emplace_back(std::string(code), std::string(message));
      })
      .with_url("quor-plugin://localhost/");
}

// A failure is recorded with its error text but does not stop the test; the caller then gets
// nullptr.
std::unique_ptr<WevelWebView> WevelTest::create(WevelWebViewBuilder builder) {
  auto view = WevelWebView::create(std::move(builder), ParentWindow::win32(host_));
  EXPECT_TRUE(view.has_value()) << (view ? "" : view.error().display());
  return view ? std::move(*view) : nullptr;
}

std::unique_ptr<WevelWebView> WevelTest::create_ready(WevelWebViewBuilder builder) {
  auto view = create(std::move(builder));
  pump();
  EXPECT_TRUE(view && view->is_ready());
  return view;
}

std::vector<std::string> WevelTest::journal(std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> out;
  for (auto& line : fake::journal()) {
    for (auto prefix : prefixes) {
      if (line.starts_with(prefix)) {
        out.push_back(line);
        // Stops at the first match, so a line that fits two prefixes is listed once.
        break;
      }
    }
  }
  return out;
}

}  // namespace wevel::test
