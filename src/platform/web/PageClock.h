#pragma once
// How long ago a page made what it sends, on this side's clock. The page stamps its pings and
// what the person does with its own monotonic clock (milliseconds); the two clocks differ by an
// offset nothing states outright, but every exchange bounds it:
//   - a message stamped s arriving at a (this side's time) was sent no later than it arrived:
//     offset <= a - s;
//   - an answer written at w that the page says it heard at its h was heard no earlier than it
//     was written: offset >= w - h.
// The tightest bound of each side seen so far, each loosened by the most two clocks drift apart
// since (kMaxDrift), gives an interval the offset lies in, whose width, at most the quickest round
// trip seen, is the estimate's error. A stall only delays messages, which loosens the samples it
// touches: it never makes a bound wrong. Clocks that jump (bounds that cross) start afresh from
// the newest sample.
#include <optional>

namespace platform::web {

class PageClock {
 public:
  // How far apart two monotonic clocks can run, at the most: a thousandth (crystals and the
  // system's slewing of its clock stay well inside it).
  static constexpr double kMaxDrift = 1e-3;

  // The least and the most a message can be old, in milliseconds; `most` is none until the page
  // has said when it heard an answer.
  struct Age {
    double least = 0;
    std::optional<double> most;
  };

  // A message stamped `pageMs` arrived `now`.
  void arrived(double pageMs, double now);
  // The page heard, at its `pageMs`, the answer this side wrote at `writtenMs`; `now` is when it
  // says so.
  void heard(double writtenMs, double pageMs, double now);
  // How old a message stamped `pageMs` that arrives `now` is; none before any message arrived.
  std::optional<Age> age(double pageMs, double now) const;

 private:
  // A bound that held at `at` (this side's time), loosened as time passes. An arrival's bound
  // held when the page sent it, a little before it arrived: loosening it from the arrival leaves
  // it short by a thousandth of its own slack, which the estimate's width already counts.
  struct Bound {
    double value = 0;
    double at = 0;
  };
  double upperAt(double now) const { return upper_->value + kMaxDrift * (now - upper_->at); }
  double lowerAt(double now) const { return lower_->value - kMaxDrift * (now - lower_->at); }

  std::optional<Bound> upper_;  // offset (this side's time minus the page's) at most
  std::optional<Bound> lower_;  // offset at least
};

}  // namespace platform::web
