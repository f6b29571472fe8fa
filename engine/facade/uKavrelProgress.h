// The facade's progress relay: every document the facade creates reports its load and other long
// operations through it, and it maps them onto the range of the facade operation that is running.
#pragma once

#include <cstdint>
#include <functional>

namespace kavrel {

class TKavrelProgress {
 public:
  // The facade's own progress event; may be empty.
  std::function<void(int32_t percent)> OnProgress;
  // Set by a reporting facade operation: the value reported is
  // round(p * Scale + Offset) div Parts + (Part - 1) * 100 div Parts.
  double Scale = 0;
  double Offset = 0;
  int32_t Part = 1;
  int32_t Parts = 1;

  // One part of one pass: the document's percent is reported as it is (scaled by factor from offset).
  void SetSinglePart(double factor = 1.0, double offset = 0) {
    Scale = factor;
    Offset = offset;
    Part = 1;
    Parts = 1;
  }
  // The event handed to every document: a whole percent p of the document's pass.
  void Report(int32_t p);
  int32_t LastReported() const { return FLast; }

 private:
  int32_t FLast = 0;
};

}  // namespace kavrel
