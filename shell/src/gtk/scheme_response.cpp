/*
 * Builds WebKit scheme responses. finish_request sets the status, the content type and the headers
 * on a response over the given stream, then finishes the request. finish_bytes and finish_text
 * first wrap memory in a stream. asset_type picks a type from a name's extension.
 */
#include "gtk/scheme_response.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace shell::gtk {

void finish_request(WebKitURISchemeRequest* request, int status, const char* type, GInputStream* body,
                    std::int64_t length, const char* allow_origin) {
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(body, length);
  // A null reason phrase.
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  // Setting the header map drops the content type set above, so it goes in here too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  // A null origin leaves the header out, so a cross-origin page cannot read the answer.
  if (allow_origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void finish_bytes(WebKitURISchemeRequest* request, int status, const char* type, GBytes* body,
                  const char* allow_origin) {
  // The stream holds its own reference to the bytes and releases it when freed here; the caller
  // keeps its own reference.
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  finish_request(request, status, type, stream, static_cast<std::int64_t>(g_bytes_get_size(body)),
                 allow_origin);
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text,
                 const char* allow_origin) {
  g_autoptr(GBytes) body = g_bytes_new(text.data(), text.size());
  finish_bytes(request, status, "text/plain; charset=utf-8", body, allow_origin);
}

const char* asset_type(std::string_view key) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".woff2", "font/woff2"},              {".ico", "image/x-icon"},
  };
  // The first suffix that matches wins, and the match is case-sensitive, so "logo.PNG" gets
  // application/octet-stream.
  for (auto [ext, type] : types)
    if (key.ends_with(ext)) return type;
  return "application/octet-stream";
}

}  // namespace shell::gtk
