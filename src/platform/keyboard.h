// The system's keyboard of the console, or standard input where it is no terminal; the
// run reaches it through Env::OpenKeyboard.
#pragma once

#include <deque>

#include "platform/key_decoder.h"
#include "platform/platform.h"

namespace twinspot::platform {

// Keys from the console or standard input, as Keyboard tells them.
class KeyboardSession final : public Keyboard {
 public:
  KeyboardSession();
  ~KeyboardSession() override;
  KeyboardSession(const KeyboardSession&) = delete;
  KeyboardSession& operator=(const KeyboardSession&) = delete;

  bool ReadInputEvent(TInputEvent& event) override;
  void DiscardTypedAhead() override;

 private:
  KeyDecoder decoder_;
  std::deque<TInputEvent> pending_;
  bool ended_ = false;
};

}  // namespace twinspot::platform
