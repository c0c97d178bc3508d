// The HTTP answer reader over any bytes, handed over in any split into reads.
//
// Input: a flags byte (bit 0: the connection stays open after the bytes, so the last
// wait runs out instead of seeing a close), a seed byte for the sizes of the reads, then
// the bytes of the answer. The answer read in one piece, in reads of sizes drawn from
// the seed and byte by byte must be the same, and no body may pass the cap.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzzcheck.h"
#include "platform/httpsend.h"

namespace {

class TSplitSource : public TByteSource {
 public:
  // MaxRead 0: as much as asked for; Seed 0 with MaxRead 1: byte by byte.
  TSplitSource(std::string_view Bytes, bool KeepOpen, std::uint32_t Seed, std::size_t MaxRead)
      : FBytes(Bytes), FKeepOpen(KeepOpen), FState(Seed | 1), FMaxRead(MaxRead) {}

  long Read(char* Buffer, std::size_t Size, int) override {
    FUZZ_CHECK(Size > 0);
    if (FPos == FBytes.size()) {
      ++FReadsAtEnd;
      // A reader that goes on asking after a close or a time-out would loop for ever.
      FUZZ_CHECK(FReadsAtEnd <= 2);
      return FKeepOpen ? -1 : 0;
    }
    std::size_t Count = std::min(Size, FBytes.size() - FPos);
    if (FMaxRead > 0) Count = std::min(Count, NextSize());
    std::memcpy(Buffer, FBytes.data() + FPos, Count);
    FPos += Count;
    return static_cast<long>(Count);
  }

 private:
  std::size_t NextSize() {
    if (FMaxRead == 1) return 1;
    // xorshift32: mostly short reads, now and then a long one.
    FState ^= FState << 13;
    FState ^= FState >> 17;
    FState ^= FState << 5;
    return (FState & 7) == 0 ? FMaxRead : 1 + FState % 16;
  }

  std::string_view FBytes;
  std::size_t FPos = 0;
  bool FKeepOpen;
  std::uint32_t FState;
  std::size_t FMaxRead;
  int FReadsAtEnd = 0;
};

THTTPAnswer ReadWith(std::string_view Bytes, bool KeepOpen, std::uint32_t Seed, std::size_t MaxRead) {
  TSplitSource Source(Bytes, KeepOpen, Seed, MaxRead);
  return ReadHTTPAnswer(Source, 0);
}

void CheckSame(const THTTPAnswer& A, const THTTPAnswer& B) {
  FUZZ_CHECK(A.Succeeded == B.Succeeded);
  FUZZ_CHECK(A.ResultCode == B.ResultCode);
  // A failed read may stop at another point of the body; only a whole body must agree.
  if (A.Succeeded) FUZZ_CHECK(A.Body == B.Body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 2) return 0;
  const bool KeepOpen = (Data[0] & 1) != 0;
  const std::uint32_t Seed = 0x9E3779B9u * (Data[1] + 1u);
  const std::string_view Bytes(reinterpret_cast<const char*>(Data) + 2, Size - 2);

  const THTTPAnswer Whole = ReadWith(Bytes, KeepOpen, Seed, 0);
  FUZZ_CHECK(Whole.Body.size() <= MaxAnswerSize);
  FUZZ_CHECK(Whole.Body.size() <= Bytes.size() + 2);  // at most the "\r\n" given back
  CheckSame(Whole, ReadWith(Bytes, KeepOpen, Seed, 4096));
  CheckSame(Whole, ReadWith(Bytes, KeepOpen, Seed, 1));
  return 0;
}
