/*
 * Runs a call inward through nested handlers to the terminal one and carries its answer back out.
 * Stack::HandleMiddleware chains the five steps around the caller's handler, and each Step chains
 * its own middlewares inside that. A step turns the untyped value into its typed input record on
 * entry, and its Adapter turns the record back into an untyped value for the next step. These
 * chains are built anew for each call, while List and String only describe the configured order.
 */
#include "wexby/middleware/stack.h"

namespace wexby::middleware {

namespace {
class Decorated : public Handler {
 public:
  Decorated(HandlerPtr next, MiddlewarePtr with) : next_(std::move(next)), with_(std::move(with)) {}
  HandleResult Handle(const ContextPtr& ctx, std::any input) override {
    return with_->HandleMiddleware(ctx, std::move(input), *next_);
  }

 private:
  HandlerPtr next_;
  MiddlewarePtr with_;
};

// Per-step traits: how the incoming value becomes the step's input record
// and how the adapter over the next handler fills the output record.
template <class In>
struct Traits;
template <>
struct Traits<InitializeInput> {
  static InitializeInput Make(std::any in, std::any) { return {std::move(in)}; }
  static std::any Forward(const InitializeInput& in) { return in.Parameters; }
};
// Only Request goes further inward, so later steps do not see Parameters; a middleware here must
// move what they need into Request before it calls next.
template <>
struct Traits<SerializeInput> {
  static SerializeInput Make(std::any in, std::any req) { return {std::move(in), std::move(req)}; }
  static std::any Forward(const SerializeInput& in) { return in.Request; }
};
template <>
struct Traits<BuildInput> {
  static BuildInput Make(std::any in, std::any) { return {std::move(in)}; }
  static std::any Forward(const BuildInput& in) { return in.Request; }
};
template <>
struct Traits<FinalizeInput> {
  static FinalizeInput Make(std::any in, std::any) { return {std::move(in)}; }
  static std::any Forward(const FinalizeInput& in) { return in.Request; }
};
template <>
struct Traits<DeserializeInput> {
  static DeserializeInput Make(std::any in, std::any) { return {std::move(in)}; }
  static std::any Forward(const DeserializeInput& in) { return in.Request; }
};

template <class Out>
void SetResult(Out& out, std::any v) { out.Result = std::move(v); }
// What comes back to Deserialize is a raw response, not yet a result, so Result stays empty until
// a middleware fills it. The specialization must stand before Adapter, whose code uses it.
template <>
void SetResult<DeserializeOutput>(DeserializeOutput& out, std::any v) { out.RawResponse = std::move(v); }
}  // namespace

// Ends the typed chain of a step. Metadata and error are handed back together with the value, also
// when the call failed.
template <class In, class Out>
class Step<In, Out>::Adapter : public StepHandler<In, Out> {
 public:
  explicit Adapter(Handler& next) : next_(next) {}
  StepResult<Out> Handle(const ContextPtr& ctx, In in) override {
    auto r = next_.Handle(ctx, Traits<In>::Forward(in));
    StepResult<Out> out;
    SetResult(out.out, std::move(r.Result));
    out.metadata = std::move(r.metadata);
    out.err = std::move(r.err);
    return out;
  }

 private:
  Handler& next_;
};

// Binds one middleware to the handler after it. Both are references, so the list copy and the
// chain in HandleMiddleware must outlive the node.
template <class In, class Out>
class Step<In, Out>::Node : public StepHandler<In, Out> {
 public:
  Node(StepHandler<In, Out>& next, StepMiddleware<In, Out>& with) : next_(next), with_(with) {}
  StepResult<Out> Handle(const ContextPtr& ctx, In in) override { return with_.Handle(ctx, std::move(in), next_); }

 private:
  StepHandler<In, Out>& next_;
  StepMiddleware<In, Out>& with_;
};

template <class In, class Out>
HandleResult Step<In, Out>::HandleMiddleware(const ContextPtr& ctx, std::any input, Handler& next) {
  std::any req;
  // Runs once per pass through the step, before the list is looked at, so an empty Serialize step
  // still makes a request.
  if (newRequest_) req = newRequest_();
  if (list_.empty()) {
    // Does by hand what the Adapter would do: a step with a factory forwards the new request and
    // drops the input, and the others forward the input.
    auto r = next.Handle(ctx, newRequest_ ? req : input);
    // With middlewares, only out.Result leaves the step. Clearing it here keeps the empty step
    // consistent, since otherwise the raw response would travel up as if it were decoded.
    if constexpr (std::is_same_v<Out, DeserializeOutput>) r.Result.reset();
    return r;
  }
  // Copy the list so a middleware that edits the step mid-call cannot pull
  // the chain apart under the running call.
  std::vector<MW> list = list_;
  Adapter adapter(next);
  std::vector<std::unique_ptr<Node>> nodes(list.size());
  StepHandler<In, Out>* cur = &adapter;
  // Builds from the inside out. For a list of a and b, nodes[1] joins b to the adapter and
  // nodes[0] joins a to nodes[1], so a runs first. Testing before the decrement lets the unsigned
  // index stop after 0.
  for (size_t i = list.size(); i-- > 0;) {
    nodes[i] = std::make_unique<Node>(*cur, *list[i]);
    cur = nodes[i].get();
  }
  auto r = cur->Handle(ctx, Traits<In>::Make(std::move(input), std::move(req)));
  return HandleResult{std::move(r.out.Result), std::move(r.metadata), std::move(r.err)};
}

// HandleMiddleware, Adapter and Node are defined in this source file alone, so a Step over another
// pair of records needs its own line here to link.
template class Step<InitializeInput, InitializeOutput>;
template class Step<SerializeInput, SerializeOutput>;
template class Step<BuildInput, BuildOutput>;
template class Step<FinalizeInput, FinalizeOutput>;
template class Step<DeserializeInput, DeserializeOutput>;

// Wraps from the last entry to the first, which leaves the first one outermost; an empty vector
// returns h itself.
HandlerPtr DecorateHandler(HandlerPtr h, const std::vector<MiddlewarePtr>& with) {
  for (size_t i = with.size(); i-- > 0;) h = std::make_shared<Decorated>(h, with[i]);
  return h;
}

std::shared_ptr<InitializeStep> NewInitializeStep() { return std::make_shared<InitializeStep>("Initialize stack step"); }
std::shared_ptr<SerializeStep> NewSerializeStep(RequestFactory f) {
  return std::make_shared<SerializeStep>("Serialize stack step", std::move(f));
}
std::shared_ptr<BuildStep> NewBuildStep() { return std::make_shared<BuildStep>("Build stack step"); }
std::shared_ptr<FinalizeStep> NewFinalizeStep() { return std::make_shared<FinalizeStep>("Finalize stack step"); }
std::shared_ptr<DeserializeStep> NewDeserializeStep() { return std::make_shared<DeserializeStep>("Deserialize stack step"); }

// A null factory is replaced by one that makes an empty std::any, so an empty Serialize step
// forwards that and not the parameters.
Stack::Stack(std::string id, RequestFactory newRequest)
    : Initialize(NewInitializeStep()),
      Serialize(NewSerializeStep(newRequest ? std::move(newRequest) : RequestFactory([] { return std::any(); }))),
      Build(NewBuildStep()),
      Finalize(NewFinalizeStep()),
      Deserialize(NewDeserializeStep()),
      id_(std::move(id)) {}

StackPtr NewStack(std::string id, RequestFactory newRequest) { return std::make_shared<Stack>(std::move(id), std::move(newRequest)); }

namespace {
// Gives a handler held by reference the HandlerPtr form that DecorateHandler needs, without owning
// it; the handler must outlive the call.
class Borrowed : public Handler {
 public:
  explicit Borrowed(Handler& h) : h_(h) {}
  HandleResult Handle(const ContextPtr& ctx, std::any in) override { return h_.Handle(ctx, std::move(in)); }

 private:
  Handler& h_;
};
}  // namespace

HandleResult Stack::HandleMiddleware(const ContextPtr& ctx, std::any input, Handler& next) {
  auto h = DecorateHandler(std::make_shared<Borrowed>(next), {Initialize, Serialize, Build, Finalize, Deserialize});
  return h->Handle(ctx, std::move(input));
}

std::vector<std::string> Stack::List() const {
  std::vector<std::string> out{id_};
  auto add = [&](const std::string& id, std::vector<std::string> ids) {
    out.push_back(id);
    out.insert(out.end(), ids.begin(), ids.end());
  };
  add(Initialize->ID(), Initialize->List());
  add(Serialize->ID(), Serialize->List());
  add(Build->ID(), Build->List());
  add(Finalize->ID(), Finalize->List());
  add(Deserialize->ID(), Deserialize->List());
  return out;
}

namespace {
// Indenting line writer of the outline; depth stays within 0..10.
class IndentWriter {
 public:
  void Push() { depth_ = std::min(depth_ + 1, 10); }
  void Pop() { depth_ = std::max(depth_ - 1, 0); }
  // Escapes line breaks so that an id containing one still takes a single line of the outline.
  void WriteLine(const std::string& s) {
    out_.append(depth_, '\t');
    for (char c : s) {
      if (c == '\n') out_ += "\\n";
      else if (c == '\r') out_ += "\\r";
      else out_ += c;
    }
    out_ += '\n';
  }
  std::string out_;

 private:
  int depth_ = 0;
};
}  // namespace

std::string Stack::String() const {
  IndentWriter w;
  w.WriteLine(id_);
  w.Push();
  // Step ids stand one tab deep and their middlewares two; the Pop returns to one tab for the next
  // step.
  auto step = [&](const std::string& id, const std::vector<std::string>& ids) {
    w.WriteLine(id);
    w.Push();
    for (const auto& i : ids) w.WriteLine(i);
    w.Pop();
  };
  step(Initialize->ID(), Initialize->List());
  step(Serialize->ID(), Serialize->List());
  step(Build->ID(), Build->List());
  step(Finalize->ID(), Finalize->List());
  step(Deserialize->ID(), Deserialize->List());
  return w.out_;
}

}  // namespace wexby::middleware
