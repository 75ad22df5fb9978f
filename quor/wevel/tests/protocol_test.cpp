/*
 * Checks how a page's custom-scheme requests reach a C++ handler and how its answers travel back,
 * run against a fake WebView2. A test builds a view with view_with, sends a request through the
 * fake page, then reads the returned outcome and the call journal. The handler receives the
 * request under its scheme URL together with a responder, which it may call at once, call later
 * from another thread, or let go. What a worker thread answers takes effect when pump() runs the
 * view thread's queue. URL mapping, header text and UTF-8 conversion are checked without a view.
 */
#include <gmock/gmock.h>

#include <thread>

#include "fixture.hpp"

namespace wevel::test {
namespace {

using ::testing::ElementsAre;

TEST(ProtocolUrl, OnlyTheLeadingSchemeAndHostAreMapped) {
  struct Case {
    std::string_view scheme_form;
    std::string_view prefix;
    std::string_view webview2_form;
  };
  const Case cases[] = {
      {"quor-plugin://localhost/index.html", "http", "http://quor-plugin.localhost/index.html"},
      {"quor-plugin://localhost/", "https", "https://quor-plugin.localhost/"},
      {"quor-plugin://localhost/?back=quor-plugin://localhost/", "http",
       "http://quor-plugin.localhost/?back=quor-plugin://localhost/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_webview2_protocol_url(c.scheme_form, c.prefix, "quor-plugin"), c.webview2_form);
    EXPECT_EQ(from_webview2_protocol_url(c.webview2_form, c.prefix, "quor-plugin"), c.scheme_form);
  }
  // A URL that does not begin with the mapped form is returned as it came, even when that form
  // appears further in.
  EXPECT_EQ(to_webview2_protocol_url("other://quor-plugin://x", "http", "quor-plugin"), "other://quor-plugin://x");
  EXPECT_EQ(from_webview2_protocol_url("http://a/?u=http://quor-plugin.x", "http", "quor-plugin"),
            "http://a/?u=http://quor-plugin.x");
}

// A value with a control character loses its whole line instead of being escaped, so a newline in
// a value cannot start a header of its own; a tab is kept. Names match without regard to case, and
// a repeated name is written in its first spelling, which is why x-multi comes out as X-Multi.
TEST(HeaderText, WritesPrintableValuesOnePerLine) {
  http::HeaderMap headers;
  headers.append("Content-Type", "text/html");
  headers.append("X-Bad", std::string("a\x7F", 2));
  headers.append("X-Multi", "one");
  headers.append("x-multi", "two");
  headers.append("X-Newline", "a\nb");
  headers.append("X-Tab", "a\tb");
  EXPECT_EQ(header_text(headers), "Content-Type: text/html\nX-Multi: one\nX-Multi: two\nX-Tab: a\tb\n");
  EXPECT_EQ(header_text(http::HeaderMap{}), "");
}

class ProtocolTest : public WevelTest {
 protected:
  // Waits until the view is ready before taking the fake's last page, since that page is the one
  // this view created. Tests declare the locals their handler captures by reference before the
  // view, so those outlive it.
  std::unique_ptr<WevelWebView> view_with(std::string scheme, AsyncProtocolHandler handler) {
    auto view = create_ready(WevelWebViewBuilder(context_)
                                 .with_asynchronous_custom_protocol(std::move(scheme), std::move(handler))
                                 .with_url("app://localhost/"));
    page_ = fake::last_page();
    return view;
  }
  std::shared_ptr<fake::Page> page_;
};

TEST_F(ProtocolTest, RequestBodiesAreReadInKilobyteChunks) {
  std::vector<http::Request> seen;
  std::string seen_id;
  auto view = view_with("app", [&](std::string_view id, http::Request request, ProtocolResponder respond) {
    seen_id = id;
    seen.push_back(std::move(request));
    respond(http::Response{});
  });
  std::string body(2500, '\0');
  // Multiplying by 7 and cutting to a byte runs through all 256 values, zero included, so a body
  // handled as text or as a C string would not compare equal.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  auto outcome =
      page_->simulate_resource_request(L"http://app.localhost/save?x=1", L"POST",
                                       {{L"Content-Type", L"application/octet-stream"}, {L"X-Order", L"2"}}, {body});
  // 2500 bytes arrive as 1024 + 1024 + 452, and a fourth read returning 0 marks the end. The
  // journal below records the size asked for, which stays 1024 even on the last two reads.
  EXPECT_THAT(page_->last_request_reads(), ElementsAre(1024u, 1024u, 452u, 0u));
  EXPECT_THAT(journal({"Stream.Read"}),
              ElementsAre("Stream.Read(1024)", "Stream.Read(1024)", "Stream.Read(1024)", "Stream.Read(1024)"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen_id, view->webview_id());
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].uri, "app://localhost/save?x=1");
  EXPECT_THAT(seen[0].headers,
              ElementsAre(std::pair<std::string, std::string>("Content-Type", "application/octet-stream"),
                          std::pair<std::string, std::string>("X-Order", "2")));
  EXPECT_EQ(std::string(seen[0].body.begin(), seen[0].body.end()), body);
  // The handler answered inside the call, so the deferral is already complete when the simulated
  // request returns; no pump() is needed. A default Response carries status 200.
  EXPECT_TRUE(outcome->deferral_completed);
  EXPECT_EQ(outcome->status, 200);
}

TEST_F(ProtocolTest, ShortReadsKeepReadingUntilAnEmptyRead) {
  std::string received;
  auto view = view_with("app", [&](std::string_view, http::Request request, ProtocolResponder respond) {
    received = request.body_text();
    respond(http::Response{});
  });
  // The empty piece causes no read of its own: the reads return 2, 3, 1 and then 0 bytes. A read
  // shorter than the buffer is not the end; a read of nothing is.
  page_->simulate_resource_request(L"http://app.localhost/", L"PUT", {}, {"ab", "", "cde", "f"});
  EXPECT_THAT(page_->last_request_reads(), ElementsAre(2u, 3u, 1u, 0u));
  EXPECT_EQ(received, "abcdef");
}

TEST_F(ProtocolTest, ResponsesBecomeWebView2Responses) {
  http::Response next;
  // The handler captures next by reference, so a request is answered with whatever next holds at
  // that moment. Answering moves from it, hence the fresh Response before the second request.
  auto view =
      view_with("app", [&](std::string_view, http::Request, ProtocolResponder respond) { respond(std::move(next)); });
  next.status = 404;
  next.headers.insert("Access-Control-Allow-Origin", "*");
  next.body = http::Body(std::string_view("missing"));
  auto found = page_->simulate_resource_request(L"http://app.localhost/a", L"GET", {}, {});
  EXPECT_EQ(found->status, 404);
  EXPECT_EQ(found->reason, "Not Found");
  EXPECT_EQ(found->headers, "Access-Control-Allow-Origin: *\n");
  EXPECT_EQ(found->body, "missing");

  next = http::Response{};
  next.status = 299;
  auto odd = page_->simulate_resource_request(L"http://app.localhost/b", L"GET", {}, {});
  EXPECT_EQ(odd->status, 299);
  // 299 has no standard reason phrase, so the text falls back to "OK" while the number is kept.
  EXPECT_EQ(odd->reason, "OK");
  EXPECT_EQ(odd->body, std::nullopt);  // an empty body has no content stream
  EXPECT_TRUE(odd->deferral_completed);
}

TEST_F(ProtocolTest, FailedResponseCreationFallsBackToAPlainTextBadRequest) {
  auto view = view_with("app", [&](std::string_view, http::Request, ProtocolResponder respond) {
    http::Response response;
    response.body = http::Body(std::string_view("page"));
    respond(std::move(response));
  });
  // One failure is armed: creating the 200 response fails, and the second creation, for the 400
  // that reports the error, succeeds. The handler's own body is lost and the error text takes its
  // place.
  fake::fail_call("Environment.CreateWebResourceResponse", E_OUTOFMEMORY);
  auto outcome = page_->simulate_resource_request(L"http://app.localhost/", L"GET", {}, {});
  EXPECT_THAT(journal({"Environment.CreateWebResourceResponse"}),
              ElementsAre("Environment.CreateWebResourceResponse(200,OK)",
                          "Environment.CreateWebResourceResponse(400,Bad Request)"));
  EXPECT_EQ(outcome->status, 400);
  EXPECT_EQ(outcome->reason, "Bad Request");
  EXPECT_EQ(outcome->headers, "Content-Type: text/plain; charset=utf-8\n");
  EXPECT_EQ(outcome->body,
            "WebView2 error: Not enough memory resources are available to complete this operation. (0x8007000E)");
  EXPECT_TRUE(outcome->deferral_completed);

  // With two failures armed the fallback cannot be created either. The request then gets no
  // status, but its deferral must still be completed or the page would go on waiting for it.
  fake::fail_call("Environment.CreateWebResourceResponse", E_FAIL, 2);
  auto unanswered = page_->simulate_resource_request(L"http://app.localhost/", L"GET", {}, {});
  EXPECT_FALSE(unanswered->status.has_value());
  EXPECT_TRUE(unanswered->deferral_completed);
}

TEST_F(ProtocolTest, UnreadableRequestsAreAnsweredWithoutCallingTheHandler) {
  int calls = 0;
  auto view = view_with("app", [&](std::string_view, http::Request, ProtocolResponder respond) {
    ++calls;
    respond(http::Response{});
  });
  // A space is not allowed in a header name. The request is refused while it is being read, before
  // a deferral is taken, so the 400 is set directly.
  auto bad_header = page_->simulate_resource_request(L"http://app.localhost/", L"GET", {{L"Bad Name", L"x"}}, {});
  EXPECT_EQ(bad_header->status, 400);
  EXPECT_EQ(bad_header->headers, "Content-Type: text/plain; charset=utf-8\n");
  EXPECT_EQ(bad_header->body, "invalid HTTP header name");
  EXPECT_FALSE(bad_header->deferral_taken);

  fake::fail_call("Stream.Read", E_FAIL);
  auto bad_stream = page_->simulate_resource_request(L"http://app.localhost/", L"POST", {}, {"abc"});
  EXPECT_EQ(bad_stream->status, 400);
  EXPECT_EQ(bad_stream->body, "WebView2 error: Unspecified error (0x80004005)");
  EXPECT_EQ(calls, 0);
}

TEST_F(ProtocolTest, OnlyRegisteredSchemeHostsAreServed) {
  int calls = 0;
  auto view = view_with("app", [&](std::string_view, http::Request, ProtocolResponder respond) {
    ++calls;
    respond(http::Response{});
  });
  // The filter selects which requests are raised at all; the host is then checked again, and a
  // request that fails the check is left unhandled rather than answered with an error.
  EXPECT_THAT(page_->resource_filters(), ElementsAre(L"http://app.*"));
  // Matched by the filter, but without the dot after the scheme name.
  EXPECT_FALSE(page_->simulate_resource_request(L"http://app", L"GET", {}, {})->handled);
  EXPECT_FALSE(page_->simulate_resource_request(L"http://other.localhost/", L"GET", {}, {})->handled);
  EXPECT_EQ(calls, 0);
}

TEST_F(ProtocolTest, ResponsesFromAnotherThreadAreWrittenOnTheViewThread) {
  std::thread worker;
  auto view = view_with("app", [&](std::string_view, http::Request, ProtocolResponder respond) {
    worker = std::thread([respond = std::move(respond)]() mutable {
      http::Response response;
      response.status = 201;
      respond(std::move(response));
    });
  });
  auto outcome = page_->simulate_resource_request(L"http://app.localhost/", L"GET", {}, {});
  // Joining first means the responder has certainly been called, so the incomplete deferral below
  // shows that the answer is waiting for the view's thread, not that the worker is slow.
  worker.join();
  EXPECT_TRUE(outcome->deferral_taken);
  EXPECT_FALSE(outcome->deferral_completed);
  pump();
  EXPECT_TRUE(outcome->deferral_completed);
  EXPECT_EQ(outcome->status, 201);
  EXPECT_EQ(outcome->reason, "Created");
}

TEST_F(ProtocolTest, ResponseForAContainerThatIsGoneIsDropped) {
  // The count is compared with its value at the start, so releases from earlier tests do not
  // matter.
  const auto released_off_thread = fake::objects_released_off_their_thread();
  ProtocolResponder kept;
  auto view =
      view_with("app", [&](std::string_view, http::Request, ProtocolResponder respond) { kept = std::move(respond); });
  auto outcome = page_->simulate_resource_request(L"http://app.localhost/", L"GET", {}, {});
  // With the view goes its container window, through which the answer would have reached the
  // view's thread. The late call must neither crash nor complete the deferral.
  view.reset();
  std::thread([&] { kept(http::Response{}); }).join();
  pump();
  EXPECT_FALSE(outcome->deferral_completed);
  EXPECT_TRUE(logs_->contains_fragment("custom protocol response dropped"));
  // The request's WebView2 objects are never released on the worker.
  EXPECT_EQ(fake::objects_released_off_their_thread(), released_off_thread);
}

// A handler may hand its responder to a worker that lets it go unanswered:
// the request's WebView2 objects still go on the view's thread.
TEST_F(ProtocolTest, AResponderLetGoOnAWorkerReleasesTheRequestOnTheViewThread) {
  const auto released_off_thread = fake::objects_released_off_their_thread();
  std::thread worker;
  auto view = view_with("app", [&](std::string_view, http::Request, ProtocolResponder respond) {
    // The thread owns the responder and destroys it on the worker without calling it.
    worker = std::thread([respond = std::move(respond)] {});
  });
  auto outcome = page_->simulate_resource_request(L"http://app.localhost/", L"GET", {}, {});
  worker.join();
  pump();
  EXPECT_TRUE(outcome->deferral_taken);
  EXPECT_EQ(fake::objects_released_off_their_thread(), released_off_thread);
}

}  // namespace
}  // namespace wevel::test

namespace wevel::test {
namespace {

// In malformed UTF-8, each byte of a bad sequence becomes its own U+FFFD: two for the overlong
// pair, three for the encoded surrogate, two for the cut sequence. The valid text expects U+1F3B5
// in a single wchar_t, which takes a 32-bit wchar_t.
TEST(WideText, InvalidSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(to_wide("a\xc3\xa9\xf0\x9f\x8e\xb5"), std::wstring(L"a\u00e9") + static_cast<wchar_t>(0x1F3B5));
  EXPECT_EQ(to_wide("\xc0\x80"), L"\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(to_wide("\xed\xa0\x80"), L"\uFFFD\uFFFD\uFFFD");  // a surrogate
  EXPECT_EQ(to_wide("x\xe2\x82"), L"x\uFFFD\uFFFD");          // cut short
  EXPECT_EQ(from_wide(std::wstring(L"a\u00e9") + static_cast<wchar_t>(0x1F3B5)), "a\xc3\xa9\xf0\x9f\x8e\xb5");
  EXPECT_EQ(from_wide(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace wevel::test
