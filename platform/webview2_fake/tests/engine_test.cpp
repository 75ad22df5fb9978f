#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <WebView2EnvironmentOptions.h>
#include <wrl/client.h>

#include "webview2_fake/testing.hpp"
#include "webview2_sdk/callback.hpp"
#include "win32_shim/testing.hpp"

namespace {

namespace fake = webview2_fake::testing;
using Microsoft::WRL::ComPtr;
using ::testing::ElementsAre;
using webview2_sdk::callback;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = L"EngineTestHost";
    RegisterClassW(&window_class);
    host_ = CreateWindowExW(0, L"EngineTestHost", L"", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    win32_shim::pump_until_idle();
    DestroyWindow(host_);
    fake::reset();
  }

  // Starts an environment and returns what its completion delivered, once pumped.
  struct Delivered {
    HRESULT result = E_PENDING_VALUE;
    ComPtr<ICoreWebView2Environment> environment;
    static constexpr HRESULT E_PENDING_VALUE = 1234;
  };
  std::shared_ptr<Delivered> start_environment() {
    auto delivered = std::make_shared<Delivered>();
    auto handler = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [delivered](HRESULT result, ICoreWebView2Environment* environment) {
          delivered->result = result;
          delivered->environment = environment;
          return S_OK;
        });
    ComPtr<CoreWebView2EnvironmentOptions> options;
    options.Attach(new CoreWebView2EnvironmentOptions);
    options->put_AdditionalBrowserArguments(L"--x");
    EXPECT_EQ(CreateCoreWebView2EnvironmentWithOptions(nullptr, L"/data", options.Get(), handler.Get()), S_OK);
    return delivered;
  }

  HWND host_ = nullptr;
};

TEST_F(EngineTest, CompletionsArriveThroughTheMessageQueue) {
  auto delivered = start_environment();
  EXPECT_EQ(delivered->result, Delivered::E_PENDING_VALUE);
  EXPECT_GE(win32_shim::pump_until_idle(), 1u);
  EXPECT_EQ(delivered->result, S_OK);
  ASSERT_TRUE(delivered->environment);
  EXPECT_EQ(fake::environments().at(0).additional_browser_arguments, L"--x");
  EXPECT_EQ(fake::environments().at(0).user_data_folder, L"/data");
}

TEST_F(EngineTest, HeldCompletionsRunInTheOrderOfRelease) {
  fake::hold_completions(true);
  auto first = start_environment();
  auto second = start_environment();
  win32_shim::pump_until_idle();
  EXPECT_THAT(fake::held_completions(), ElementsAre("Environment.Completed", "Environment.Completed"));
  fake::release_completion(1);
  win32_shim::pump_until_idle();
  EXPECT_EQ(first->result, Delivered::E_PENDING_VALUE);
  EXPECT_EQ(second->result, S_OK);
  fake::release_all_completions();
  win32_shim::pump_until_idle();
  EXPECT_EQ(first->result, S_OK);
}

TEST_F(EngineTest, InjectedFailuresAndMissingObjects) {
  fake::fail_call("CreateCoreWebView2EnvironmentWithOptions", E_ACCESSDENIED);
  auto handler = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [](HRESULT, ICoreWebView2Environment*) { return S_OK; });
  EXPECT_EQ(CreateCoreWebView2EnvironmentWithOptions(nullptr, L"", nullptr, handler.Get()), E_ACCESSDENIED);
  EXPECT_THAT(fake::journal(), ElementsAre("CreateCoreWebView2EnvironmentWithOptions()"));

  fake::fail_call("Environment.Completed", E_ABORT);
  auto failed = start_environment();
  fake::complete_without_object("Environment.Completed");
  auto empty = start_environment();
  win32_shim::pump_until_idle();
  EXPECT_EQ(failed->result, E_ABORT);
  EXPECT_FALSE(failed->environment);
  EXPECT_EQ(empty->result, S_OK);
  EXPECT_FALSE(empty->environment);
}

TEST_F(EngineTest, OptionalInterfacesCanBeSwitchedOff) {
  auto delivered = start_environment();
  win32_shim::pump_until_idle();
  ComPtr<ICoreWebView2Environment10> environment10;
  EXPECT_EQ(delivered->environment.As(&environment10), S_OK);
  fake::set_interface_available<ICoreWebView2Environment10>(false);
  EXPECT_EQ(delivered->environment.As(&environment10), E_NOINTERFACE);
  EXPECT_FALSE(environment10);
  ComPtr<ICoreWebView2Environment2> environment2;
  EXPECT_EQ(delivered->environment.As(&environment2), S_OK);
}

TEST_F(EngineTest, ControllersCreateThePagesWindowsAndPage) {
  auto delivered = start_environment();
  win32_shim::pump_until_idle();
  ComPtr<ICoreWebView2Controller> controller;
  auto handler = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [&](HRESULT, ICoreWebView2Controller* created) {
        controller = created;
        return S_OK;
      });
  ASSERT_EQ(delivered->environment->CreateCoreWebView2Controller(host_, handler.Get()), S_OK);
  EXPECT_FALSE(controller);
  win32_shim::pump_until_idle();
  ASSERT_TRUE(controller);
  auto page = fake::last_page();
  ASSERT_EQ(page->child_windows().size(), 2u);
  EXPECT_EQ(GetParent(page->child_windows()[0]), host_);
  EXPECT_EQ(GetParent(page->child_windows()[1]), page->child_windows()[0]);
  ComPtr<ICoreWebView2> webview;
  ASSERT_EQ(controller->get_CoreWebView2(webview.GetAddressOf()), S_OK);
  EXPECT_EQ(webview->Navigate(L"http://a/"), S_OK);
  EXPECT_THAT(page->navigations(), ElementsAre(L"http://a/"));
  EXPECT_EQ(controller->Close(), S_OK);
  EXPECT_TRUE(page->closed());
  EXPECT_FALSE(IsWindow(page->child_windows()[0]));
  EXPECT_EQ(controller->put_IsVisible(TRUE), HRESULT_FROM_WIN32(5023));
}

}  // namespace
