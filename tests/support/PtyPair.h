#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tunorra::test {

// The codes the receiver sends for the digit keys 0 to 9 and for Power.
inline constexpr uint8_t kDigitCodes[10] = {0x02, 0x82, 0x42, 0xC2, 0x22, 0xA2, 0x62, 0xE2, 0x12, 0x92};
inline constexpr uint8_t kPowerCode = 0xF0;

// The five bytes of a frame as the receiver puts it on the wire (sync D5 AA EE, the key's code, `end` as its
// last byte), as hexadecimal for TPtyPair::Write and TQueueLine::Push.
std::string FrameHex(uint8_t code, uint8_t end = 0xAD);

// A pseudo-terminal standing in for a serial port with a receiver on it: the test writes the receiver's bytes
// on the master side, the program opens the slave side by its path. The pair keeps a descriptor of the slave
// side of its own (set raw), so that the bytes in its queue can be counted and its settings read. Closing the
// master (HangUp) hangs the line up, as unplugging a receiver does.
class TPtyPair {
 public:
  TPtyPair();
  ~TPtyPair();
  TPtyPair(const TPtyPair&) = delete;
  TPtyPair& operator=(const TPtyPair&) = delete;

  const std::string& SlavePath() const { return SlavePath_; }
  int SlaveFd() const { return Slave_; }

  // Writes bytes given as hexadecimal pairs ("D5 AA EE 70 AD"), in one write.
  void Write(std::string_view hex);
  // Writes raw bytes without waiting: false when the slave side's queue had no room for all of them (a reader
  // that does not keep up).
  bool TryWriteBytes(std::string_view bytes);
  // The bytes waiting on the slave side.
  int Queued() const;
  // Waits (up to 10 s) until the slave side holds exactly `count` bytes; false when it did not come to that.
  bool WaitForQueued(int count) const;
  void HangUp();

  // One press as a receiver sends it: two frames of the key, then a pause over the 150 ms release time. Each
  // frame is waited for until the program has read it, so that the pause is one on its clock too. Fails the
  // calling test when the program does not read the line.
  void Press(uint8_t code);
  // The digits of `reference`, each as a Press.
  void Type(int32_t reference);

 private:
  int Master_ = -1;
  int Slave_ = -1;
  std::string SlavePath_;
};

}  // namespace tunorra::test
