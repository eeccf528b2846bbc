#pragma once

#include <cstdint>
#include <string>

namespace tunorra {

// How an open of the handset's port ended.
enum TPortOpen : uint8_t {
  poOpened,           // open, exclusive, configured and purged
  poCannotOpen,       // missing, in use by another program, or not to be had exclusively
  poSettingsRefused,  // opened, but the line settings were refused; the device has been released again
};

// What one read of one byte gave.
enum TLineRead : uint8_t {
  lrByte,     // the byte was read
  lrNothing,  // no byte was there after all
  lrLost,     // the line has gone (hang-up, device removed, read error); the port must be closed
};

// The serial line the handset receiver sits on: open COMn, count the bytes waiting, read one byte, close. Reads
// never wait. One real implementation (termios) and the stand-ins of the tests.
//
// Threads: one thread at a time (the handset thread). Nothing here throws.
class TSerialLine {
 public:
  virtual ~TSerialLine() = default;
  // Closes the line when it is open, then opens COM`portNumber` exclusively at `baud` with 8 data bits, no
  // parity, 1 stop bit, DTR and RTS on and no flow control, and discards what is queued in either direction.
  virtual TPortOpen Open(int32_t portNumber, int32_t baud) noexcept = 0;
  // The bytes waiting in the receive queue; -1 when the line has gone. Clears any line error on the way.
  virtual int32_t BytesWaiting() noexcept = 0;
  virtual TLineRead ReadByte(uint8_t& byte) noexcept = 0;
  // Does nothing when the line is not open.
  virtual void Close() noexcept = 0;
  // The device the last Open tried, for the user; "" when the line has no such name.
  virtual std::string DeviceName() const noexcept { return ""; }
  // Why the last Open gave poCannotOpen, as a status text ("COM1 In Use By PID 812"); "" when it cannot say.
  virtual std::string OpenFailure() const noexcept { return ""; }
  // A descriptor that becomes readable when bytes arrive or the line goes; -1 when there is none to wait on.
  virtual int WaitFd() const noexcept { return -1; }
};

}  // namespace tunorra
