// One command call from the page, answered once over its ipc:// request.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "shell/shell.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _GBytes GBytes;
typedef struct _GInputStream GInputStream;

namespace shell::gtk {

class PageCall final : public Invoke {
 public:
  // Takes over a reference to `request`. Made and answered on any thread.
  PageCall(WebKitURISchemeRequest* request, std::string command, Json args, const StateMap& state);
  // A call dropped unanswered is rejected.
  ~PageCall() override;
  WebKitURISchemeRequest* request() const { return request_; }
  const std::string& command() const override { return command_; }
  const Json& args() const override { return args_; }
  const StateMap& state() const override { return state_; }
  bool answered() const { return answered_; }

  void resolve(Json value) override;
  void resolve_json_text(std::string text) override;
  void resolve_bytes(BytePieces pieces) override;
  void reject(std::string error) override;

 private:
  // Takes `body` over; later answers are dropped.
  void answer(int status, const char* type, GInputStream* body, std::int64_t length);
  void answer(int status, const char* type, GBytes* body);

  WebKitURISchemeRequest* request_;
  std::string command_;
  Json args_;
  const StateMap& state_;
  std::atomic<bool> answered_{false};
};

}  // namespace shell::gtk
