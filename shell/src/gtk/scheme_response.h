// Answers to requests on the shell's own schemes (the page and the command bridge).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _GBytes GBytes;
typedef struct _GInputStream GInputStream;

namespace shell::gtk {

// The page lives on a registered scheme: WebKitGTK serves embedded data only that way.
inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kIpcScheme = "ipc";
inline constexpr std::string_view kPageOrigin = "app://localhost";
inline constexpr std::string_view kPagePrefix = "app://localhost/";
inline constexpr std::string_view kIpcBase = "ipc://localhost/";

// Finishes `request` with the `length` bytes of `body` (not taken over); `allow_origin` may be
// null.
void finish_request(WebKitURISchemeRequest* request, int status, const char* type, GInputStream* body,
                    std::int64_t length, const char* allow_origin);
// The same with bytes in memory (not taken over).
void finish_bytes(WebKitURISchemeRequest* request, int status, const char* type, GBytes* body,
                  const char* allow_origin);
void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text,
                 const char* allow_origin);

// The content type of an embedded asset, from its name.
const char* asset_type(std::string_view key);

}  // namespace shell::gtk
