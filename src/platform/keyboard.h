// The keyboard of the console, or standard input where it is no terminal.
#pragma once

#include <deque>

#include "platform/key_decoder.h"
#include "platform/platform.h"

namespace twinspot::platform {

// Key input from the console or standard input. While a KeyboardSession exists, keys
// arrive one by one as they are pressed, without echo; its end puts the terminal back
// as it was. Keys typed ahead wait for the next question, unless they are discarded.
// A resumption after a stop (SIGCONT) comes as an event of ResumedEventType.
class KeyboardSession final : public KeySource {
 public:
  KeyboardSession();
  ~KeyboardSession() override;
  KeyboardSession(const KeyboardSession&) = delete;
  KeyboardSession& operator=(const KeyboardSession&) = delete;

  bool ReadInputEvent(TInputEvent& event) override;
  // On a terminal or console, drops every key that arrived before now and not read yet,
  // so that the next event is a key pressed after this call. From a pipe or a file
  // nothing is dropped: there every byte answers a question.
  void DiscardTypedAhead();

 private:
  KeyDecoder decoder_;
  std::deque<TInputEvent> pending_;
  bool ended_ = false;
};

}  // namespace twinspot::platform
