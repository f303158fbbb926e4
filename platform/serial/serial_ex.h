#pragma once
// CSerialEx: a CSerial with a listener thread that waits for the port's events and reports them
// through OnEvent. The listener moves received bytes into the object's input queue as they arrive,
// so readers see them at once, and reports them once per burst: when the line has been silent for
// the burst silence (default 20 ms), or after ten silences of unbroken input. The event character
// is found in the bytes of the burst (kEventRcvEv); line errors that the driver counts are reported
// with kEventError or kEventBreak. When the line hangs up, a pending burst is still reported and
// the listener ends.

#include "platform/serial/serial.h"

#include <memory>
#include <mutex>
#include <thread>

class CSerialEx : public CSerial {
 public:
  static constexpr unsigned kDefaultBurstSilenceMs = 20;

  CSerialEx();
  // Stops the listener without limit (OnEvent must return), then closes the port.
  ~CSerialEx() override;

  using CSerial::Open;
  // Opens the port in overlapped mode and starts the listener when asked; any failure closes it.
  long Open(int port, bool startListener) override;
  // Stops the listener, waiting a bounded time for it, then closes the port.
  long Close() override;

  // Starts the listener when none runs (0 also when one runs). 6 on a closed port; 170 while a
  // listener that was told to stop is still inside OnEvent.
  long StartListener();
  // Tells the listener to stop and waits up to `milliseconds` (CSerial::kInfinite: without limit)
  // for it to end: 1460 when it is still inside OnEvent then; it ends as soon as OnEvent returns and
  // calls OnEvent no more. Called from inside OnEvent it does not wait.
  long StopListener(unsigned long milliseconds);
  bool IsListening() const;

  void SetBurstSilence(unsigned milliseconds);
  unsigned GetBurstSilence() const { return burstSilenceMs_.load(); }

 protected:
  // On the listener thread: `event` is the event word masked by the event mask (never 0), `error`
  // the line errors (CSerial::ELineError). It may use and close the port but not destroy it.
  virtual void OnEvent(unsigned long event, unsigned long error) = 0;

 private:
  struct Listener;

  void ListenerMain(std::shared_ptr<Listener> listener, int fd, int wakeFd);

  mutable std::mutex listenerMutex_;
  std::shared_ptr<Listener> listener_;
  std::atomic<unsigned> burstSilenceMs_{kDefaultBurstSilenceMs};
};
