/*
 * Supplies a meter whose instruments accept every call and do nothing, so instrumented code can
 * run without a metrics backend. The provider hands out the meter, and the meter builds its
 * instruments through two small helpers. Names, options and callbacks are ignored throughout.
 */
#include "wexby/metrics/metrics.h"

namespace wexby::metrics {

namespace {
// One class covers the three synchronous kinds for a value type, so a single object can be handed
// out as any of them.
template <class V>
struct NopInstr : Counter<V>, Gauge<V>, Histogram<V> {
  void Add(const ContextPtr&, V, const RecordOpts&) override {}
  void Sample(const ContextPtr&, V, const RecordOpts&) override {}
  void Record(const ContextPtr&, V, const RecordOpts&) override {}
};
struct NopAsync : AsyncInstrument {
  void Stop() override {}
};
// T has to be a base of NopInstr<V>, or the pointer conversion does not compile. The up-down
// counters pass through here as well, so they need no class of their own.
template <class T, class V>
Instr<T> nop() {
  return std::shared_ptr<T>(std::make_shared<NopInstr<V>>());
}
Instr<AsyncInstrument> nopAsync() { return std::shared_ptr<AsyncInstrument>(std::make_shared<NopAsync>()); }
}  // namespace

// The callback is dropped here, so it is never run, and Stop has nothing to end.
Instr<AsyncInstrument> NopMeter::Float64AsyncCounter(const std::string&, Float64Callback, const IOpts&) { return nopAsync(); }
Instr<AsyncInstrument> NopMeter::Float64AsyncGauge(const std::string&, Float64Callback, const IOpts&) { return nopAsync(); }
Instr<AsyncInstrument> NopMeter::Float64AsyncUpDownCounter(const std::string&, Float64Callback, const IOpts&) { return nopAsync(); }
Instr<Float64Counter> NopMeter::Float64CounterOf(const std::string&, const IOpts&) { return nop<Float64Counter, double>(); }
Instr<Float64Gauge> NopMeter::Float64GaugeOf(const std::string&, const IOpts&) { return nop<Float64Gauge, double>(); }
Instr<Float64Histogram> NopMeter::Float64HistogramOf(const std::string&, const IOpts&) { return nop<Float64Histogram, double>(); }
Instr<Float64UpDownCounter> NopMeter::Float64UpDownCounterOf(const std::string&, const IOpts&) { return nop<Float64UpDownCounter, double>(); }
Instr<AsyncInstrument> NopMeter::Int64AsyncCounter(const std::string&, Int64Callback, const IOpts&) { return nopAsync(); }
Instr<AsyncInstrument> NopMeter::Int64AsyncGauge(const std::string&, Int64Callback, const IOpts&) { return nopAsync(); }
Instr<AsyncInstrument> NopMeter::Int64AsyncUpDownCounter(const std::string&, Int64Callback, const IOpts&) { return nopAsync(); }
Instr<Int64Counter> NopMeter::Int64CounterOf(const std::string&, const IOpts&) { return nop<Int64Counter, std::int64_t>(); }
Instr<Int64Gauge> NopMeter::Int64GaugeOf(const std::string&, const IOpts&) { return nop<Int64Gauge, std::int64_t>(); }
Instr<Int64Histogram> NopMeter::Int64HistogramOf(const std::string&, const IOpts&) { return nop<Int64Histogram, std::int64_t>(); }
Instr<Int64UpDownCounter> NopMeter::Int64UpDownCounterOf(const std::string&, const IOpts&) { return nop<Int64UpDownCounter, std::int64_t>(); }

// Each call makes a new meter; with no state in use, nothing is lost by not sharing one.
MeterPtr NopMeterProvider::GetMeter(const std::string&, const std::vector<MeterOption>&) { return std::make_shared<NopMeter>(); }

// A null meter counts as a no-op one, so a true result does not mean that m can be dereferenced.
bool IsNopMeter(const MeterPtr& m) { return !m || dynamic_cast<NopMeter*>(m.get()) != nullptr; }

}  // namespace wexby::metrics
