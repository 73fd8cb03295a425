// Page events per second and their latency, from CSimpleClient::SendToPage on
// eight threads to the page's handleMessage, beside the floor: the same texts
// handed to a bare WebKitWebView as script from the main thread. Also the
// longest main-loop stall seen during each run. Then heavy page commands: the
// time from postMessage to the dispatcher beside JsonCpp parsing the same
// object's JSON text, and the longest main-loop stall while a frame sends a
// hundred of them. Run it on a display, e.g.
//   tests/support/run-under-xvfb build/bin/page_bridge_bench
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "bridge/command_dispatcher.h"
#include "bridge/dispatcher_thread.h"
#include "bridge/page_message.h"
#include "bridge/page/handle_message_script.h"
#include "client/browser_host.h"
#include "client/simple_client.h"
#include "platform/main_queue.h"
#include "platform/program_folder.h"
#include "tests/bridge/fake_command_environment.h"

namespace {

// The number of sender threads, the stride by which they share out the events, and the size of one
// paced batch in RunFloor, so that both roads offer eight events per gap.
constexpr int kThreads = 8;

// The receive side: the page counts events and keeps each one's latency,
// from the send time (wall clock, microseconds) at the start of the text.
constexpr char kPage[] = R"(<!DOCTYPE html><script>
var n = 0, lat = [], last = 0;
function now() { return (performance.timeOrigin + performance.now()) * 1000; }
function handleMessage(t) { var r = now(); last = r; n++; lat.push(r - Number(t.substring(19, 35))); }
function reset() { n = 0; lat = []; last = 0; }
function bytes(n) { var a = new Uint8Array(n); for (var i = 0; i < n; i++) a[i] = i * 7; return a; }
function wide(n) { var o = {command: 'WriteJSLog'}; for (var i = 1; i < n; i++) o['k' + i] = i; return o; }
var big = null;
function send(times) {
  var t0 = now();
  for (var i = 0; i < times; i++) videoplugin.postMessage(big);
  return JSON.stringify({sent: t0, converted: now()});
}
var foreignDone = false;
window.addEventListener('message', function (e) { if (e.data === 'done') foreignDone = true; });
// A frame of no trusted origin (about:srcdoc) that sends `times` commands,
// each of `members` members or, when `elements`, holding a typed array of them.
function foreign(members, times, elements) {
  foreignDone = false;
  var f = document.createElement('iframe');
  var make = elements ? 'var o = {command: "WriteJSLog", t: new Uint8Array(' + members + ')};' :
             'var o = {command: "WriteJSLog"}; for (var i = 1; i < ' + members + '; i++) o["k" + i] = i;';
  f.srcdoc = '<script>' + make +
             'for (var i = 0; i < ' + times + '; i++) videoplugin.postMessage(o); parent.postMessage("done", "*");<\/script>';
  document.body.appendChild(f);
}
function stats() {
  lat.sort(function (a, b) { return a - b; });
  return JSON.stringify({n: n, last: last, p50: lat[Math.floor(n * 0.5)], p99: lat[Math.floor(n * 0.99)]});
}
</script>)";

// Turns the main loop until done() holds or the time is up, and returns done() asked once more.
// The predicate is therefore called many times and must bear repeating. It may call Eval, which
// pumps the same loop one level deeper.
bool Pump(const std::function<bool()>& done, int seconds = 300) {
  const gint64 end = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
  // A blocking iteration returns only when some source is ready. This tick wakes it every 5 ms, so
  // that a count raised on another thread, or the deadline itself, is noticed even when the loop
  // is otherwise idle.
  const guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

// Makes an asynchronous evaluation look like a plain call: the callback fills `result` on this
// stack frame while Pump turns the loop. Other sources run meanwhile, among them StallMeter's
// ticks and RunFloor's sender.
std::string Eval(WebKitWebView* view, const std::string& script) {
  struct Result {
    bool done = false;
    std::string text;
  } result;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* v, GAsyncResult* r, gpointer data) {
        auto* out = static_cast<Result*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(v), r, nullptr);
        // A script that throws gives no value. The text then stays empty, and Field reads any name
        // from it as -1.
        if (value != nullptr) {
          char* text = jsc_value_to_string(value);
          out->text = text != nullptr ? text : "";
          g_free(text);
          g_object_unref(value);
        }
        out->done = true;
      },
      &result);
  Pump([&] { return result.done; });
  return result.text;
}

// Takes one number out of flat JSON without parsing the rest. The 3 skips two quotes and the
// colon: in {"sent":1700} the match is at 1, and 1 + 4 + 3 = 8 is the first digit. A missing name
// gives -1, so a wait for a count goes on.
double Field(const std::string& json, const std::string& name) {
  const std::size_t at = json.find("\"" + name + "\":");
  return at == std::string::npos ? -1 : std::strtod(json.c_str() + at + name.size() + 3, nullptr);
}

// {"cmd":"Bench","t":<16 digits>,"pad":"xxx..."} of `size` bytes.
std::string EventText(std::size_t size) {
  char stamp[17];
  // The text before the stamp is 19 characters long, so the 16 digits fill places 19 to 34, just
  // what the page cuts out with substring(19, 35). A change to the prefix or the width must be
  // made in handleMessage too.
  std::snprintf(stamp, sizeof stamp, "%016" PRId64, g_get_real_time());
  std::string text = std::string("{\"cmd\":\"Bench\",\"t\":") + stamp + ",\"pad\":\"";
  // The 2 is the closing quote and brace. For size 100 the text so far is 43 bytes, 55 are added
  // and the end makes 100. Below 45 there is no padding and the text comes out at 45 bytes.
  if (text.size() + 2 < size) text.append(size - text.size() - 2, 'x');
  return text + "\"}";
}

// The longest gap between ticks of a 1 ms timer on the main loop.
class StallMeter {
 public:
  // The timer holds a bare pointer to this object, so the meter has to stay where it was built
  // until its destructor removes the source.
  StallMeter() : last_(g_get_monotonic_time()) { id_ = g_timeout_add(1, Tick, this); }
  ~StallMeter() { g_source_remove(id_); }
  gint64 longest_ms() const { return longest_ / 1000; }

 private:
  static gboolean Tick(gpointer self) {
    auto* meter = static_cast<StallMeter*>(self);
    const gint64 now = g_get_monotonic_time();
    // Anything that holds the main loop delays the next tick, and that delay shows here as a
    // longer gap. A stall still going on is not counted until the tick after it.
    meter->longest_ = std::max(meter->longest_, now - meter->last_);
    meter->last_ = now;
    return G_SOURCE_CONTINUE;
  }
  guint id_;
  gint64 last_;
  gint64 longest_ = 0;
};

// The rate is per second over the whole run, the latencies are those the page measured, and the
// stall is the meter's longest gap cut down to whole milliseconds.
struct Figures {
  double per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  gint64 stall_ms = 0;
};

// Waits until the page has `count` events; the figures of the run begun at `start`.
Figures Collect(WebKitWebView* view, int count, gint64 start, const StallMeter& stalls) {
  // Each look at the counter is itself a round trip to the page through the main loop, so polling
  // is a small part of the load in both kinds of run.
  Pump([&] { return Field(Eval(view, "JSON.stringify({n: n})"), "n") >= count; });
  const std::string stats = Eval(view, "stats()");
  // The span ends when the page handled its last event, not when the poll noticed it. `start` must
  // be wall-clock microseconds like the page's own now(): 20000 events with `last` 4,000,000 after
  // `start` give 4 s and 5000 per second.
  const double span_s = (Field(stats, "last") - static_cast<double>(start)) / 1e6;
  return Figures{count / span_s, Field(stats, "p50") / 1000, Field(stats, "p99") / 1000, stalls.longest_ms()};
}

// Our road: eight threads call SendToPage while the main loop runs; each
// waits `gap_us` between its events (0: as fast as it can).
Figures RunBridge(CSimpleClient& client, WebKitWebView* view, std::size_t size, int count, gint64 gap_us) {
  // Eval returns only after the page has answered, so the counters are at zero before the first
  // sender starts.
  Eval(view, "reset()");
  StallMeter stalls;
  const gint64 start = g_get_real_time();
  std::atomic<int> done{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      // Thread 3 sends events 3, 11, 19 and so on. The strides cover each index once, even when
      // the count does not divide by eight.
      for (int i = t; i < count; i += kThreads) {
        // The stamp is taken while the text is built, so the latency also holds the padding and
        // the time spent inside SendToPage.
        client.SendToPage(EventText(size));
        if (gap_us > 0) g_usleep(static_cast<gulong>(gap_us));
      }
      done++;
    });
  }
  // The figures are collected before the join because Collect turns the main loop. Joining first
  // would hold the main thread through the sending, and the meter could not tick.
  const Figures figures = Collect(view, count, start, stalls);
  for (std::thread& s : senders) s.join();
  return figures;
}

// The floor: the main loop hands the same texts to a bare view as script,
// `per_tick` of them per main-loop pass, passes `gap_us` apart.
Figures RunFloor(WebKitWebView* view, std::size_t size, int count, gint64 gap_us) {
  Eval(view, "reset()");
  StallMeter stalls;
  const gint64 start = g_get_real_time();
  struct Sender {
    WebKitWebView* view;
    std::size_t size;
    int left;
    int per_tick;
  } sender{view, size, count, gap_us > 0 ? kThreads : 1};
  auto tick = [](gpointer data) -> gboolean {
    auto* s = static_cast<Sender*>(data);
    // `left` goes down with each event sent, so the last batch stops short when fewer than
    // per_tick remain.
    for (int i = 0; i < s->per_tick && s->left > 0; ++i, --s->left) {
      const std::string script = cv::BuildHandleMessageScript(EventText(s->size));
      webkit_web_view_evaluate_javascript(s->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
    return s->left > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  };
  if (gap_us > 0) {
    // GLib timeouts count in milliseconds: a gap of 10000 us becomes 10.
    g_timeout_add(static_cast<guint>(gap_us / 1000), tick, &sender);
  } else {
    // Idle sources rank below timeouts, so the meter's ticks still get their turn while this one
    // sends a text on every pass.
    g_idle_add(tick, &sender);
  }
  const Figures figures = Collect(view, count, start, stalls);
  // The source points at `sender` in this frame, so the frame has to outlast it. The pass that
  // brings `left` to 0 is also the one that removes the source.
  Pump([&] { return sender.left == 0; });
  return figures;
}

// The two halves of a row come from separate runs: the rate from the unpaced one, whose latencies
// would mostly show its queue, and the latencies from the paced one.
void Print(const char* what, std::size_t size, const Figures& rate, const Figures& paced) {
  std::printf("%-24s %7zu B  %9.0f events/s (stall %4" PRId64 " ms)  paced: p50 %7.2f ms  p99 %7.2f ms (stall %4" PRId64
              " ms)\n",
              what, size, rate.per_second, rate.stall_ms, paced.p50_ms, paced.p99_ms, paced.stall_ms);
}

// Commands that reach the dispatcher, and when the last one did.
struct Arrivals {
  std::atomic<int> count{0};
  std::atomic<gint64> last_us{0};
};

// Takes a g_get_monotonic_time() start. The wall-clock times used for page latencies do not fit
// here.
double MsSince(gint64 start_us) { return static_cast<double>(g_get_monotonic_time() - start_us) / 1000; }

// JsonCpp's parse of `json`, in ms, and the parsed value.
double JsonCppParse(const std::string& json, Json::Value& out) {
  const gint64 start = g_get_monotonic_time();
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  reader->parse(json.data(), json.data() + json.size(), &out, nullptr);
  return MsSince(start);
}

// Rebuilds a command from its JSON. JSON.stringify writes a Uint8Array as an object with the keys
// "0", "1" and so on, so it becomes a dictionary here, not a typed array. Whatever is neither
// object nor string is read as a double, so the JSON must hold no arrays.
cv::PageValue FromJson(const Json::Value& v) {
  if (v.isObject()) {
    cv::PageValue::Dictionary members;
    for (auto it = v.begin(); it != v.end(); ++it) members.push_back({it.name(), FromJson(*it)});
    return cv::PageValue::FromMembers(std::move(members));
  }
  if (v.isString()) return cv::PageValue::String(v.asString());
  return cv::PageValue::Double(v.asDouble());
}

// The page's `big` goes to the dispatcher `times` times (trusted page).
void RunCommandRow(const char* what, WebKitWebView* view, Arrivals& arrivals, const std::string& json,
                   int expected_arrivals) {
  Json::Value parsed;
  const double jsoncpp_ms = JsonCppParse(json, parsed);
  // Our browser-side parse alone, of the same command as it travels.
  GVariant* wire = g_variant_ref_sink(cv::BuildPostMessageParameters(FromJson(parsed), "file:///bench"));
  // Wraps the serialised bytes without trusting their form, so the parse starts from flat data and
  // not from the tree just built. No free function is given: the bytes still belong to `wire`,
  // which must be released after `copy`.
  GVariant* copy = g_variant_new_from_data(G_VARIANT_TYPE("(ayss)"), g_variant_get_data(wire), g_variant_get_size(wire),
                                           FALSE, nullptr, nullptr);
  g_variant_ref_sink(copy);
  // A refused command is never parsed.
  const gint64 parse_start = g_get_monotonic_time();
  const bool parsed_ok = expected_arrivals > 0 && cv::ParsePostMessageParameters(copy).has_value();
  const double parse_ms = MsSince(parse_start);
  g_variant_unref(copy);
  g_variant_unref(wire);

  // Read before sending, since the command may reach the dispatcher while Eval is still waiting
  // for the page's answer.
  const int before = arrivals.count;
  StallMeter stalls;
  const std::string times = Eval(view, "send(1)");
  const double sent = Field(times, "sent");
  const double converted_ms = (Field(times, "converted") - sent) / 1000;
  const bool arrived = Pump([&] { return arrivals.count == before + expected_arrivals; }, 120);
  // Both ends are wall-clock microseconds, one from the page and one from the handler, so they can
  // be subtracted across processes.
  const double total_ms = (static_cast<double>(arrivals.last_us) - sent) / 1000;
  std::printf("%-34s %9zu B JSON  JsonCpp %8.1f ms | ours: page conversion %8.1f ms, parse %8.1f ms%s, "
              "postMessage to dispatcher %8.1f ms = %.2f x JsonCpp (stall %" PRId64 " ms)\n",
              what, json.size(), jsoncpp_ms, converted_ms, parse_ms, parsed_ok ? "" : " (none)",
              expected_arrivals > 0 && arrived ? total_ms : converted_ms,
              (expected_arrivals > 0 && arrived ? total_ms : converted_ms) / jsoncpp_ms, stalls.longest_ms());
}

}  // namespace

int main() {
  // Line buffering shows each row as soon as it is measured, even when the output goes to a pipe
  // or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  cv::MainQueue::Get();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "page_bridge_bench: no display (run it under tests/support/run-under-xvfb)\n");
    return 1;
  }
  // g_mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char folder_template[] = "/tmp/cv-bench-XXXXXX";
  const std::string folder = g_mkdtemp(folder_template);
  const std::string page_path = folder + "/bench.html";
  g_file_set_contents(page_path.c_str(), kPage, -1, nullptr);
  char* page_uri = g_filename_to_uri(page_path.c_str(), nullptr, nullptr);

  cv::BrowserSetup setup;
  setup.extension_folder = cv::DefaultExtensionFolder();
  WebKitWebContext* context = cv::CreateWebContext(setup);
  cv::FakeCommandEnvironment environment;
  cv::CommandDispatcher dispatcher(environment);
  Arrivals arrivals;
  dispatcher.Register("WriteJSLog", [&](cv::CommandCall&) {
    // The time is stored before the count goes up: RunCommandRow waits on the count and then reads
    // the time.
    arrivals.last_us = g_get_real_time();
    arrivals.count++;
    return true;
  });
  cv::DispatcherThread dispatcher_thread;
  CSimpleClient client(dispatcher, dispatcher_thread, cv::MainQueue::Get(),
                       CSimpleClient::Setup{false, cv::PageTrust(folder, {}, {}), {}});

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  WebKitWebView* ours = cv::CreateBrowser(&client, context, setup, page_uri);
  // Shares the web context and the page with the first view, so the two rows differ in the road
  // the text takes.
  auto* bare = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  webkit_web_view_load_uri(bare, page_uri);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(ours), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(bare), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 400);
  gtk_widget_show_all(window);
  if (!Pump([&] { return Eval(ours, "typeof stats") == "function" && Eval(bare, "typeof stats") == "function"; }, 60)) {
    std::fprintf(stderr, "page_bridge_bench: the page did not load\n");
    return 1;
  }

  std::printf("events from SendToPage on %d threads to handleMessage, beside a bare view evaluating script\n",
              kThreads);
  // Paced runs send eight events (one per thread) every gap: the latency
  // without a queue in front of it.
  const struct {
    std::size_t size;
    int count;
    int paced_count;
    // Eight events go out per gap, so 2000 paced events at 10000 us take 250 gaps, about 2.5 s.
    gint64 gap_us;
  } runs[] = {{100, 20000, 2000, 10000}, {4096, 10000, 1000, 10000}, {320 * 1024, 400, 200, 100000}};
  for (const auto& run : runs) {
    const Figures bridge = RunBridge(client, ours, run.size, run.count, 0);
    const Figures bridge_paced = RunBridge(client, ours, run.size, run.paced_count, run.gap_us);
    const Figures floor = RunFloor(bare, run.size, run.count, 0);
    const Figures floor_paced = RunFloor(bare, run.size, run.paced_count, run.gap_us);
    Print("SendToPage, 8 threads", run.size, bridge, bridge_paced);
    Print("floor: evaluate script", run.size, floor, floor_paced);
    std::printf("%-24s %7zu B  the floor's rate is %.2f times ours\n", "", run.size,
                floor.per_second / bridge.per_second);
  }

  std::printf("\nheavy page commands, beside JsonCpp parsing the same object's JSON text\n");
  // The closing 1 makes the script's result a small number; otherwise Eval would turn the big
  // object into a string.
  Eval(ours, "big = wide(100000); 1");
  RunCommandRow("100,000 members", ours, arrivals, Eval(ours, "JSON.stringify(big)"), 1);
  Eval(ours, "big = {command: 'WriteJSLog', t: bytes(99990)}; 1");
  RunCommandRow("99,990-element Uint8Array", ours, arrivals, Eval(ours, "JSON.stringify(big)"), 1);
  Eval(ours, "big = {command: 'WriteJSLog', t: bytes(1e6)}; 1");
  RunCommandRow("1e6-element Uint8Array", ours, arrivals, Eval(ours, "JSON.stringify(big)"), 1);

  const struct {
    const char* who;
    const char* what;
    bool trusted;
    // Repeats the number written inside `script`. The two must change together, or the wait below
    // ends early or runs to its time limit.
    int commands;
    const char* script;
  } floods[] = {
      {"foreign frame (dropped)", "100,000 members", false, 100, "foreign(100000, 100, false); 1"},
      {"foreign frame (dropped)", "a 1e6-element Uint8Array", false, 100, "foreign(1e6, 100, true); 1"},
      {"trusted page", "100,000 members", true, 20, "big = wide(100000); send(20); 1"},
      {"trusted page", "a 1e6-element Uint8Array", true, 20, "big = {command: 'WriteJSLog', t: bytes(1e6)}; send(20); 1"},
  };
  for (const auto& flood : floods) {
    const int before = arrivals.count;
    StallMeter stalls;
    const gint64 start = g_get_monotonic_time();
    Eval(ours, flood.script);
    if (flood.trusted) {
      Pump([&] { return arrivals.count == before + flood.commands; });
    } else {
      // Dropped commands leave no arrival to count, so the end is the "done" the frame posts after
      // its last command.
      Pump([&] { return Eval(ours, "foreignDone") == "true"; });
      // What the web process sent is in the main loop's queue: let it drain.
      Eval(ours, "1");
    }
    std::printf("%-24s %3d commands of %-24s: %6.0f ms, %d reached the dispatcher; longest main-loop stall "
                "%" PRId64 " ms (goal under 50)\n",
                flood.who, flood.commands, flood.what, MsSince(start), arrivals.count - before, stalls.longest_ms());
  }

  dispatcher_thread.Stop();
  gtk_widget_destroy(window);
  g_object_unref(context);
  g_free(page_uri);
  // g_rmdir removes only an empty folder, so the page goes first.
  g_unlink(page_path.c_str());
  g_rmdir(folder.c_str());
  return 0;
}
