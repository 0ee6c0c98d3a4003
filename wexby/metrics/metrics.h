/*
 * Defines the abstract interfaces through which client code reports measurements, so that code
 * depends on no particular metrics backend. A MeterProvider hands out a Meter for a scope name,
 * the Meter creates instruments by name, and the caller pushes values into them with a context and
 * per-record options. Async instruments turn this round: the caller supplies a callback, which
 * writes its values to an Observer. Creating an instrument returns a Result and so can report
 * failure, while pushing a value returns nothing.
 */
#pragma once
// Metric instruments of the cloud clients; only the no-op provider ships.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/common/context.h"
#include "internal/common/result.h"
#include "wexby/properties.h"

namespace wexby::metrics {

using kestrix::ContextPtr;
using kestrix::Error;

// Options are functions that edit one of these records in place, so an implementation learns the
// settings by running them over a default-constructed record.
struct MeterOptions { Properties properties; };
struct InstrumentOptions { std::string UnitLabel, Description; };
struct RecordMetricOptions { Properties properties; };
using MeterOption = std::function<void(MeterOptions&)>;
using InstrumentOption = std::function<void(InstrumentOptions&)>;
using RecordMetricOption = std::function<void(RecordMetricOptions&)>;
using RecordOpts = std::vector<RecordMetricOption>;

// The counter and up-down counter aliases below name this same class for a given V, so the
// compiler cannot tell the two kinds apart and overloads on them would clash. The difference lies
// only in which Meter method made the object.
template <class V>
class Counter {
 public:
  virtual ~Counter() = default;
  virtual void Add(const ContextPtr& ctx, V v, const RecordOpts& opts = {}) = 0;
};
template <class V>
class Gauge {
 public:
  virtual ~Gauge() = default;
  virtual void Sample(const ContextPtr& ctx, V v, const RecordOpts& opts = {}) = 0;
};
template <class V>
class Histogram {
 public:
  virtual ~Histogram() = default;
  virtual void Record(const ContextPtr& ctx, V v, const RecordOpts& opts = {}) = 0;
};
using Int64Counter = Counter<std::int64_t>;
using Int64UpDownCounter = Counter<std::int64_t>;
using Int64Gauge = Gauge<std::int64_t>;
using Int64Histogram = Histogram<std::int64_t>;
using Float64Counter = Counter<double>;
using Float64UpDownCounter = Counter<double>;
using Float64Gauge = Gauge<double>;
using Float64Histogram = Histogram<double>;

// Has no method that takes values, because these come from the callback given at creation; the
// handle is there to call Stop.
class AsyncInstrument {
 public:
  virtual ~AsyncInstrument() = default;
  virtual void Stop() = 0;
};
// Reaches the callback by reference, so the callback does not own it. The callback's Error return
// is the channel for a reading that failed.
template <class V>
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void Observe(const ContextPtr& ctx, V v, const RecordOpts& opts = {}) = 0;
};
using Int64Callback = std::function<Error(const ContextPtr&, Observer<std::int64_t>&)>;
using Float64Callback = std::function<Error(const ContextPtr&, Observer<double>&)>;

template <class T>
using Instr = kestrix::Result<std::shared_ptr<T>>;
using IOpts = std::vector<InstrumentOption>;

// The Of suffix keeps a method such as Float64CounterOf apart from the alias Float64Counter, which
// its own return type uses.
class Meter {
 public:
  virtual ~Meter() = default;
  // The callback is taken by value, so an implementation can keep it after this call; whatever the
  // callback captured by reference must live as long as it may still run.
  virtual Instr<AsyncInstrument> Float64AsyncCounter(const std::string& name, Float64Callback cb, const IOpts& o = {}) = 0;
  virtual Instr<AsyncInstrument> Float64AsyncGauge(const std::string& name, Float64Callback cb, const IOpts& o = {}) = 0;
  virtual Instr<AsyncInstrument> Float64AsyncUpDownCounter(const std::string& name, Float64Callback cb, const IOpts& o = {}) = 0;
  virtual Instr<Float64Counter> Float64CounterOf(const std::string& name, const IOpts& o = {}) = 0;
  virtual Instr<Float64Gauge> Float64GaugeOf(const std::string& name, const IOpts& o = {}) = 0;
  virtual Instr<Float64Histogram> Float64HistogramOf(const std::string& name, const IOpts& o = {}) = 0;
  virtual Instr<Float64UpDownCounter> Float64UpDownCounterOf(const std::string& name, const IOpts& o = {}) = 0;
  virtual Instr<AsyncInstrument> Int64AsyncCounter(const std::string& name, Int64Callback cb, const IOpts& o = {}) = 0;
  virtual Instr<AsyncInstrument> Int64AsyncGauge(const std::string& name, Int64Callback cb, const IOpts& o = {}) = 0;
  virtual Instr<AsyncInstrument> Int64AsyncUpDownCounter(const std::string& name, Int64Callback cb, const IOpts& o = {}) = 0;
  virtual Instr<Int64Counter> Int64CounterOf(const std::string& name, const IOpts& o = {}) = 0;
  virtual Instr<Int64Gauge> Int64GaugeOf(const std::string& name, const IOpts& o = {}) = 0;
  virtual Instr<Int64Histogram> Int64HistogramOf(const std::string& name, const IOpts& o = {}) = 0;
  virtual Instr<Int64UpDownCounter> Int64UpDownCounterOf(const std::string& name, const IOpts& o = {}) = 0;
};
using MeterPtr = std::shared_ptr<Meter>;

class MeterProvider {
 public:
  virtual ~MeterProvider() = default;
  // Returns a bare pointer rather than a Result, so there is no error to check here, unlike when
  // creating instruments.
  virtual MeterPtr GetMeter(const std::string& scope, const std::vector<MeterOption>& opts = {}) = 0;
};
using MeterProviderPtr = std::shared_ptr<MeterProvider>;

// Instruments that record nothing and never fail.
class NopMeter : public Meter {
 public:
  // These overrides repeat no default for the options. Defaults follow the static type, so a call
  // through Meter may leave them out while a call on a NopMeter object must pass them.
  Instr<AsyncInstrument> Float64AsyncCounter(const std::string&, Float64Callback, const IOpts&) override;
  Instr<AsyncInstrument> Float64AsyncGauge(const std::string&, Float64Callback, const IOpts&) override;
  Instr<AsyncInstrument> Float64AsyncUpDownCounter(const std::string&, Float64Callback, const IOpts&) override;
  Instr<Float64Counter> Float64CounterOf(const std::string&, const IOpts&) override;
  Instr<Float64Gauge> Float64GaugeOf(const std::string&, const IOpts&) override;
  Instr<Float64Histogram> Float64HistogramOf(const std::string&, const IOpts&) override;
  Instr<Float64UpDownCounter> Float64UpDownCounterOf(const std::string&, const IOpts&) override;
  Instr<AsyncInstrument> Int64AsyncCounter(const std::string&, Int64Callback, const IOpts&) override;
  Instr<AsyncInstrument> Int64AsyncGauge(const std::string&, Int64Callback, const IOpts&) override;
  Instr<AsyncInstrument> Int64AsyncUpDownCounter(const std::string&, Int64Callback, const IOpts&) override;
  Instr<Int64Counter> Int64CounterOf(const std::string&, const IOpts&) override;
  Instr<Int64Gauge> Int64GaugeOf(const std::string&, const IOpts&) override;
  Instr<Int64Histogram> Int64HistogramOf(const std::string&, const IOpts&) override;
  Instr<Int64UpDownCounter> Int64UpDownCounterOf(const std::string&, const IOpts&) override;
};

class NopMeterProvider : public MeterProvider {
 public:
  MeterPtr GetMeter(const std::string&, const std::vector<MeterOption>&) override;
};

bool IsNopMeter(const MeterPtr& m);

}  // namespace wexby::metrics
