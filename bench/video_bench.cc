// Video display benchmark.
//
// 1. Microseconds per picture for 1080p and D1 sources into the 8x8 cell, the
//    3x3 cell and the maximised size of a 1920x1080 main window, at zoom 1
//    and at zoom 2 with pan: our renderer (CPU backend), SDL2's software
//    renderer with a YV12 texture (the peer) and a pitch-honouring copy of
//    the picture (the limit).
// 2. With a display (run it under tests/support/run-under-xvfb): 64 video
//    windows fed by 64 threads at 25 pictures per second for 10 s; total CPU
//    and pictures that did not reach the screen.
// Usage: video_bench [pictures|streams]
#include <SDL.h>
#include <gtk/gtk.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/main_queue.h"
#include "video/cpu_video_device.h"
#include "video/d3d9_render_impl.h"
#include "video/presented_frames.h"
#include "video/tolmar_video_ctrl.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace cv;
using namespace cv::video;

struct Source {
  const char* name;
  int width, height;
};
struct Target {
  const char* name;
  int width, height;
};

// A full-size luma plane is followed by two quarter-size chroma planes, hence 3/2 bytes per pixel:
// 704x576 takes 608256 bytes. The pattern depends only on the index, so each run and each renderer
// gets the same data.
std::vector<std::uint8_t> TestPicture(int w, int h) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 3 / 2);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>((i * 7919u) >> 5);
  return p;
}

// Runs `step` for about a quarter of a second; microseconds per call.
double Measure(const std::function<void()>& step) {
  // Three untimed calls come first, so one-time set-up and cold caches stay out of the figure.
  for (int i = 0; i < 3; ++i) step();
  int n = 0;
  const auto start = Clock::now();
  auto now = start;
  while (now - start < std::chrono::milliseconds(250)) {
    step();
    ++n;
    now = Clock::now();
  }
  // The loop body runs at least once, so n is not zero. 100 calls in 250 ms give 2500
  // microseconds.
  return std::chrono::duration<double, std::micro>(now - start).count() / n;
}

// Stands in for a window with a fixed size and a frame sink of its own, so the renderer can be
// measured without a display. The sink is a member, and the pointer Frames returns is valid only
// while this object lives.
class BenchWindow : public VideoWindow {
 public:
  explicit BenchWindow(Size size) : size_(size) {}
  Size ClientSize() const override { return size_; }
  FrameSink* Frames() override { return &frames_; }

 private:
  Size size_;
  PresentedFrames frames_;
};

double OurRenderer(const Source& s, const Target& t, bool zoomed, const std::vector<std::uint8_t>& picture) {
  // Declared before the renderer so that it is destroyed after it; the renderer was given its
  // address.
  BenchWindow window({t.width, t.height});
  D3D9RenderImpl renderer(MakeCpuVideoDevice());
  // Rounds the height down to a multiple of ten: 1080 stays 1080, while 576 becomes 570. The plane
  // offsets below still use the full height, because the picture buffer is laid out for it.
  const int cut = s.height - s.height % 10;
  // A failure gives -1, which shows up as a negative time in the table.
  if (Failed(renderer.Initialize(&window)) || Failed(renderer.CreateVideoSurface(s.width, cut, kFormatYV12))) return -1;
  if (zoomed) {
    renderer.AddZoom(1);
    renderer.ZoomAt(static_cast<float>(t.width), static_cast<float>(t.height), t.width / 2, t.height / 2);
  }
  const std::size_t luma = static_cast<std::size_t>(s.width) * s.height;
  const std::uint8_t* y = picture.data();
  // Display gets the last plane before the middle one. For 704x576 the chroma planes start at
  // 405504 and 506880.
  return Measure([&] { renderer.Display(y, y + luma + luma / 4, y + luma); });
}

double SdlSoftware(const Source& s, const Target& t, bool zoomed, const std::vector<std::uint8_t>& picture) {
  // The window's size less the one-pixel frame, as our renderer presents.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, t.width - 2, t.height - 2, 32, SDL_PIXELFORMAT_ARGB8888);
  // This renderer draws into the surface's memory, so no window or display is needed. The surface
  // must outlive it, which is why it is freed last.
  SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
  SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_YV12, SDL_TEXTUREACCESS_STREAMING, s.width, s.height);
  // This one test also covers the two steps before it, since SDL returns null when handed a null
  // surface or renderer.
  if (texture == nullptr) return -1;
  SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
  const std::size_t luma = static_cast<std::size_t>(s.width) * s.height;
  const std::uint8_t* y = picture.data();
  // Zoom 2 about the centre shows the middle quarter of the picture.
  const SDL_Rect middle{s.width / 4, s.height / 4, s.width / 2, s.height / 2};
  const double us = Measure([&] {
    // Each chroma row is half as wide as a luma row, so those two pitches are halved as well.
    SDL_UpdateYUVTexture(texture, nullptr, y, s.width, y + luma, s.width / 2, y + luma + luma / 4, s.width / 2);
    SDL_RenderClear(renderer);
    SDL_RenderCopy(renderer, texture, zoomed ? &middle : nullptr, nullptr);
    // SDL may queue drawing commands; presenting flushes them, so the drawing itself falls inside
    // the measured step.
    SDL_RenderPresent(renderer);
  });
  SDL_DestroyTexture(texture);
  SDL_DestroyRenderer(renderer);
  SDL_FreeSurface(surface);
  return us;
}

double PitchedCopy(const Source& s, const std::vector<std::uint8_t>& picture) {
  // Rounds the row length up to a multiple of 64: 700 would become 704, while the widths in the
  // table, 1920 and 704, are multiples already.
  const std::size_t pitch = (static_cast<std::size_t>(s.width) + 63) & ~std::size_t{63};
  std::vector<std::uint8_t> surface(pitch * s.height * 2);
  const std::size_t w = static_cast<std::size_t>(s.width), h = static_cast<std::size_t>(s.height);
  return Measure([&] {
    const std::uint8_t* src = picture.data();
    std::uint8_t* dst = surface.data();
    for (std::size_t r = 0; r < h; ++r) std::memcpy(dst + r * pitch, src + r * w, w);
    src += w * h;
    dst += pitch * h;
    // The two chroma planes have h/2 rows each, so h rows of half width copy both in one loop.
    for (std::size_t r = 0; r < h; ++r) std::memcpy(dst + r * (pitch / 2), src + r * (w / 2), w / 2);
  });
}

void PictureTable() {
  const Source sources[] = {{"1080p", 1920, 1080}, {"D1", 704, 576}};
  const Target targets[] = {{"8x8 cell", 210, 123}, {"3x3 cell", 560, 330}, {"maximised", 1680, 990}};
  std::printf("microseconds per picture (main window 1920x1080)\n");
  std::printf("%-6s %-10s %-5s %10s %10s %10s %9s %9s\n", "source", "window", "zoom", "ours", "SDL2 soft", "copy",
              "ours/copy", "ours/SDL");
  for (const Source& s : sources) {
    const std::vector<std::uint8_t> picture = TestPicture(s.width, s.height);
    // Measured once per source, because the copy depends on neither the window size nor the zoom.
    const double copy = PitchedCopy(s, picture);
    for (const Target& t : targets)
      for (bool zoomed : {false, true}) {
        const double ours = OurRenderer(s, t, zoomed, picture);
        const double sdl = SdlSoftware(s, t, zoomed, picture);
        std::printf("%-6s %-10s %-5s %10.1f %10.1f %10.1f %9.2f %9.2f\n", s.name, t.name, zoomed ? "2+pan" : "1", ours,
                    sdl, copy, ours / copy, ours / sdl);
      }
  }
}

// User plus system time of all threads in this process. Work done for it by the X server is not
// included.
double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// GTK work stays on the calling thread while the feeder threads only hand over pictures. The
// calling thread therefore has to keep the main loop turning for as long as they run, or nothing
// would be painted.
void SixtyFourStreams() {
  constexpr int kWindows = 64, kFps = 25, kSeconds = 10;
  constexpr int kCellW = 210, kCellH = 123;
  MainQueue::Get();
  VideoCtrlHost host;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), fixed);
  std::vector<std::unique_ptr<CTolmarVideoCtrl>> ctrls;
  for (int i = 0; i < kWindows; ++i) {
    ctrls.push_back(std::make_unique<CTolmarVideoCtrl>(i, &host));
    GtkWidget* w = ctrls.back()->Create();
    gtk_widget_set_size_request(w, kCellW, kCellH);
    // Lays the cells out in eight columns: window 10 lands in column 2, row 1, at (420, 123).
    gtk_fixed_put(GTK_FIXED(fixed), w, (i % 8) * kCellW, (i / 8) * kCellH);
    gtk_widget_show(w);
    ctrls.back()->ShowLoading();
  }
  gtk_widget_show_all(window);
  // Two seconds of main loop let the windows appear before the CPU clock is read, so their
  // creation is not charged to the streams.
  const auto settle = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < settle) g_main_context_iteration(nullptr, FALSE);

  const std::vector<std::uint8_t> picture = TestPicture(704, 576);
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> given{0}, failed{0};
  const double cpu_start = CpuSeconds();
  const auto start = Clock::now();
  std::vector<std::thread> feeders;
  for (int i = 0; i < kWindows; ++i)
    feeders.emplace_back([&, i] {
      // Deadlines are counted from the common start rather than from the last call, so a slow call
      // does not shift later ones. A thread that falls behind skips its sleeps until it has caught
      // up. All 64 threads aim at the same instants, 40 ms apart.
      auto next = start;
      for (int n = 0; n < kFps * kSeconds; ++n) {
        if (ctrls[i]->DisplayVideo(picture.data(), 704, 576, 0) != 0) failed.fetch_add(1);
        given.fetch_add(1);
        next += std::chrono::microseconds(1000000 / kFps);
        std::this_thread::sleep_until(next);
      }
    });
  // Joining the feeders on the main thread would stop the main loop, so a thread of its own does
  // it.
  std::thread stopper([&] {
    for (auto& f : feeders) f.join();
    // Set before the wake-up: the main loop may be blocked waiting for events and tests the flag
    // again only when woken.
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done.load()) g_main_context_iteration(nullptr, TRUE);
  // Let the last redraws through.
  const auto drain = Clock::now() + std::chrono::milliseconds(300);
  while (Clock::now() < drain) g_main_context_iteration(nullptr, FALSE);
  stopper.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  // Taken after the drain, as the wall time is, so both cover the same span of a little over 10.3
  // s.
  const double cpu = CpuSeconds() - cpu_start;
  std::uint64_t presented = 0, painted = 0;
  for (auto& c : ctrls) {
    // Presented pictures reached the frame store, painted ones the widget; a picture replaced
    // before a redraw counts only as presented.
    presented += c->frames().Count();
    painted += c->painted_pictures();
  }
  std::printf("\n64 windows, 64 threads, D1 at %d pictures per second for %d s (8x8 cells of %dx%d)\n", kFps, kSeconds,
              kCellW, kCellH);
  // Refused pictures are part of the given ones, so they also count as not shown. With 16000 given
  // (64 times 250) and 15990 painted, 10 are reported.
  std::printf("pictures given %llu, refused %llu, presented %llu, painted %llu (not shown: %llu)\n",
              static_cast<unsigned long long>(given.load()), static_cast<unsigned long long>(failed.load()),
              static_cast<unsigned long long>(presented), static_cast<unsigned long long>(painted),
              static_cast<unsigned long long>(given.load() - painted));
  // 5.15 s of CPU in 10.30 s would be 0.50 cores.
  std::printf("CPU %.2f s in %.2f s: %.2f cores (goal under 1)\n", cpu, wall, cpu / wall);
  // The controls go before the window that holds their widgets and before the host, whose address
  // they were given.
  ctrls.clear();
  gtk_widget_destroy(window);
}

}  // namespace

// With no argument both parts run; "pictures" or "streams" runs one of them.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  // An argument other than the two known words runs both parts, like no argument.
  if (only != "streams") PictureTable();
  if (only == "pictures") return 0;
  // gtk_init_check reports a display it cannot open by returning false, where gtk_init would end
  // the program, so the message below can still be printed.
  if (std::getenv("DISPLAY") != nullptr && gtk_init_check(&argc, &argv)) SixtyFourStreams();
  else std::printf("\n(no display: the 64-window run needs one, e.g. tests/support/run-under-xvfb)\n");
  return 0;
}
