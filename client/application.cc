#include "client/application.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>

#include "base/app_config.h"
#include "base/crash_handler.h"
#include "base/debug_log.h"
#include "base/port_settings.h"
#include "base/text_encoding.h"
#include "bridge/command_dispatcher.h"
#include "bridge/dispatcher_thread.h"
#include "bridge/page_trust.h"
#include "client/browser_host.h"
#include "client/loading_box.h"
#include "client/main_window.h"
#include "client/program_life.h"
#include "client/program_windows.h"
#include "client/simple_client.h"
#include "client/utility_commands.h"
#include "device/device_client.h"
#include "device/device_command_environment.h"
#include "device/device_commands.h"
#include "device/sdk_callbacks.h"
#include "platform/folder_dialogs.h"
#include "platform/main_queue.h"
#include "platform/message_box.h"
#include "platform/program_folder.h"
#include "platform/waited_dialogs.h"
#include "sdk/include/kevo_v2.h"
#include "services/database_manager.h"
#include "services/dev_search.h"
#include "services/file_manager.h"
#include "services/kevo_media_info.h"
#include "video/tl_video.h"
#include "video/tolmar_video_ctrl.h"

// Declared here rather than through Xlib's header, whose macros would clash
// with the names above.
extern "C" int XInitThreads(void);

namespace cv {

std::atomic<CcmsDlg*> g_mainDlg{nullptr};
std::atomic<unsigned long> g_mainHwnd{0};
std::string g_startPage;

namespace {

// Events go to the browser client once it exists; before, they are dropped,
// as they would be without a browser.
class ClientPageSink : public PageEventSink {
 public:
  void SendToPage(const std::string& text) override {
    if (CSimpleClient* client = client_.load(std::memory_order_acquire)) client->SendToPage(text);
  }
  void SetClient(CSimpleClient* client) { client_.store(client, std::memory_order_release); }

 private:
  std::atomic<CSimpleClient*> client_{nullptr};
};

// Everything start-up makes, and the steps that make it and take it down.
// Objects that device-library callbacks or other threads can reach are never
// destroyed: they live until the process ends.
class ProgramParts : public ProgramSteps {
 public:
  void ReadSettings() override;
  void CreateMainWindow() override;
  void CreateVideoWindows() override;
  void StartVideo() override;
  void CreateClient() override;
  void CreateBrowser() override;
  void ShowMainWindow() override;

  void ClearVideoWindows() override;
  void ForgetMainWindow() override;
  void CloseLog() override;
  void ReleaseWaiters() override;
  void StopThreads() override;
  void DestroyMainWindow() override;
  void QuitMainLoop() override;

  CAppConfig* config = nullptr;
  int client_width = 0, client_height = 0;
  CcmsDlg* dlg = nullptr;
  TLVideo* video = nullptr;
  ClientPageSink* page = nullptr;
  DeviceClient* device = nullptr;
  DeviceCommandEnvironment* environment = nullptr;
  CommandDispatcher* dispatcher = nullptr;
  DispatcherThread* dispatcher_thread = nullptr;
  CSimpleClient* client = nullptr;
  ProgramWindows* windows = nullptr;
};

ProgramParts g_program;
ProgramClose g_close(g_program);

void OnClose() { g_close.Begin(); }

// The crash path's close, as the window's own close.
void RequestCloseFromCrash() { MainQueue::Get().RequestClose(); }

// A monitor's size in application pixels (logical) and in device pixels
// (physical, its display mode).
struct MonitorSize {
  int logical_width = 1, logical_height = 1, physical_width = 1, physical_height = 1;
  double ScaleX() const { return logical_width > 0 ? double(physical_width) / logical_width : 1.0; }
  double ScaleY() const { return logical_height > 0 ? double(physical_height) / logical_height : 1.0; }
};

MonitorSize SizeOf(GdkMonitor* monitor) {
  MonitorSize size;
  if (monitor == nullptr) return size;
  GdkRectangle logical;
  gdk_monitor_get_geometry(monitor, &logical);
  const int factor = gdk_monitor_get_scale_factor(monitor);
  return {logical.width, logical.height, logical.width * factor, logical.height * factor};
}

GdkMonitor* PrimaryMonitor(GdkDisplay* display) {
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  return monitor != nullptr ? monitor : gdk_display_get_monitor(display, 0);
}

// The desktop's monitor scale, written to the log only.
void GetLayoutScale(double* horizontal, double* vertical) {
  *horizontal = 1.0;
  *vertical = 1.0;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  const MonitorSize size = SizeOf(PrimaryMonitor(display));
  *horizontal = size.ScaleX();
  *vertical = size.ScaleY();
  DebugLog("@@ GetLayout Scale horzScale:%f vertScale:%f cxPhysical:%d cxLogical:%d cyPhysical:%d cyLogical:%d\n",
           *horizontal, *vertical, size.physical_width, size.logical_width, size.physical_height, size.logical_height);
}

// The scale of the monitor the window is on, for the log.
void LogWindowScale(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkWindow* native = gtk_widget_get_window(window);
  GdkMonitor* monitor = native != nullptr ? gdk_display_get_monitor_at_window(display, native) : nullptr;
  const MonitorSize size = SizeOf(monitor != nullptr ? monitor : PrimaryMonitor(display));
  DebugLog("@@ window Logical(%d x %d) Physical(%d x %d)\n", size.logical_width, size.logical_height,
           size.physical_width, size.physical_height);
  DebugLog("@@ window scale scaleX:%f scaleY:%f\n", size.ScaleX(), size.ScaleY());
}

std::string FileUri(const std::string& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

UtilityCommandContext UtilityContext(const CAppConfig& config) {
  ProgramParts& p = g_program;
  p.windows = new ProgramWindows({p.video, [] { return g_mainDlg.load(); }, p.client, [] { return g_startPage; }});
  UtilityCommandContext context;
  context.page = p.page;
  context.windows = p.windows;
  context.message_box = new GtkMessageBox(MainQueue::Get());
  context.files = CFileManager::GetInstance();
  context.database = [] { return CDatabaseManager::Instance(); };
  context.search_dev = [] {
    // The sink lives as long as the process.
    CDevSearch::GetInstance()->SearchDev(std::shared_ptr<PageEventSink>(g_program.page, [](PageEventSink*) {}));
  };
  context.loading_box = CLoadingBox::GetInstance();
  context.loading_client = new LoadingBoxReporter(*p.page, *p.windows);
  context.need_log_file = [&config] { return config.NeedLogFile != 0; };
  const long long max_bytes = PortSettings::Get().Integer("ReadFileMaxBytes", kDefaultReadFileMaxBytes);
  context.read_file_max_bytes = max_bytes >= 0 ? static_cast<std::uint64_t>(max_bytes) : kDefaultReadFileMaxBytes;
  return context;
}

void ProgramParts::ReadSettings() {
  config = CAppConfig::GetInstance();
  SetDebugConf(config->NeedLogFile != 0 ? 1 : 0);
  CFileManager::GetInstance()->InitFolders();
  CFileManager::GetInstance()->SetPlatform(std::make_shared<KevoMediaInfoReader>(),
                                           std::make_shared<GtkFolderPicker>(MainQueue::Get()),
                                           std::make_shared<GioFolderOpener>(MainQueue::Get()));
}

void ProgramParts::CreateMainWindow() {
  CcmsDlg::Hooks hooks;
  hooks.select_win = [](int index) { g_program.video->SelectWin(index); };
  hooks.resize_video = [](int w, int h, bool full) {
    if (g_program.video != nullptr) g_program.video->ResizeWindow(w, h, full);
  };
  hooks.resize_browser = [](int w, int h) {
    if (g_program.client != nullptr) {
      DebugLog("@# m_simpleClient.get()\n ");
      g_program.client->ResizeWindow(0, 0, w, h);
    } else {
      CSimpleClient::ResizeWindowLate(0, 0, w, h);
    }
  };
  hooks.on_close = OnClose;
  dlg = new CcmsDlg(std::move(hooks));
  dlg->Create();
  g_mainDlg.store(dlg);
  GtkWindow* window = GTK_WINDOW(dlg->window());
  // The title is the product name; GTK wants valid UTF-8.
  gtk_window_set_title(window, WideToUtf8(Utf8ToCString(config->ProductNameUtf8)).c_str());

  GdkMonitor* primary = PrimaryMonitor(gtk_widget_get_display(dlg->window()));
  GdkRectangle screen{0, 0, 1280, 720};
  if (primary != nullptr) gdk_monitor_get_workarea(primary, &screen);
  gtk_window_move(window, screen.x, screen.y);
  gtk_window_resize(window, screen.width, screen.height);
  gtk_widget_realize(dlg->window());
  // The client area as it came out, which the render area is made from.
  GdkWindow* native = gtk_widget_get_window(dlg->window());
  client_width = gdk_window_get_width(native);
  client_height = gdk_window_get_height(native);
  g_mainHwnd.store(dlg->NativeWindowId());
  LogWindowScale(dlg->window());
}

void ProgramParts::CreateVideoWindows() {
  dlg->video_host()->logo = gdk_pixbuf_new_from_file("logo_bg.bmp", nullptr);
  dlg->CreateVideoCtrls();
  dlg->GetVideoCtrl(0)->SetSelected(1);
}

void ProgramParts::StartVideo() { video = new TLVideo(dlg, client_width, client_height); }

void ProgramParts::CreateClient() {
  page = new ClientPageSink();
  device = new DeviceClient(*page, *video, g_sdkCallbackTable);
  SetProcessDeviceClient(device);
  environment = new DeviceCommandEnvironment(*video, *device);
  dispatcher = new CommandDispatcher(*environment);
  RegisterDeviceCommands(*dispatcher, *device);
  dispatcher_thread = new DispatcherThread();

  CSimpleClient::Setup setup{config->NeedDebug != 0, PageTrust::FromSettings(PortSettings::Get(), ProgramFolder()), {}};
  client = new CSimpleClient(*dispatcher, *dispatcher_thread, MainQueue::Get(), std::move(setup));
  page->SetClient(client);
  // The utility commands act on the client too; no command arrives before
  // the main loop runs.
  RegisterUtilityCommands(*dispatcher, UtilityContext(*config));
}

void ProgramParts::CreateBrowser() {
  const BrowserSetup browser = BrowserSetupFromSettings(PortSettings::Get(), config->NeedDebug != 0);
  WebKitWebContext* context = CreateWebContext(browser);
  DebugLog("@@ GetModuleFileName \n");
  g_startPage = ProgramFolder() + "/web/src/index.html";
  DebugLog("@@ CefBrowserHost::CreateBrowser \n");
  WebKitWebView* view = cv::CreateBrowser(client, context, browser, FileUri(g_startPage));
  dlg->SetPageWidget(GTK_WIDGET(view));
}

void ProgramParts::ShowMainWindow() {
  MainQueue::Get().SetCloseHandler([] {
    DebugLog("=================> WM_CLOSE\n");
    OnClose();
  });
  gtk_widget_show(dlg->window());
  dlg->SetExists(true);
  DebugLog("@@ OnInitDialog end \n");
}

void ProgramParts::ClearVideoWindows() {
  for (int i = 0; i < kVideoWindowCount; ++i) {
    if (CTolmarVideoCtrl* ctrl = dlg->GetVideoCtrl(i)) ctrl->ClearVideo();
  }
}

void ProgramParts::ForgetMainWindow() {
  g_mainDlg.store(nullptr);
  dlg->SetExists(false);
  // The user sees the close at once, whatever the threads still finish.
  gtk_widget_hide(dlg->window());
}

void ProgramParts::CloseLog() { CloseLogFile(); }

void ProgramParts::ReleaseWaiters() {
  // Work posted for the main thread is dropped from here on, which answers
  // every command waiting for it (the folder opener's, for one).
  MainQueue::Get().Close();
  WaitedDialogs::Process().DismissAll();
  CDatabaseManager::InterruptForClose();
  dispatcher_thread->DropPending();
}

void ProgramParts::StopThreads() {
  // No command may run on what the rest of the shut-down takes down.
  dispatcher_thread->Stop();
  if (video->ConnMgr() != 0) KEVO_V2_DisconnectAll(video->ConnMgr());
  CDevSearch::GetInstance()->Shutdown();
  video->Stop();
}

void ProgramParts::DestroyMainWindow() {
  // Destroying the window closes the page's view; the client lets it go.
  dlg->Destroy();
}

void ProgramParts::QuitMainLoop() {
  DebugLog("=================> WM_QUIT\n");
  gtk_main_quit();
}

}  // namespace

int RunApplication(int argc, char** argv) {
  PreloadSanitizerRuntimeInWebProcesses();
  // The render thread and the device library's threads reach the X server
  // too: Xlib must be made thread-safe before any other call into it.
  XInitThreads();
  InstallCrashHandler();
  // The device library is handed X11 window ids, so GDK and SDL must speak X11
  // (through XWayland on a Wayland desktop).
  gdk_set_allowed_backends("x11");
  setenv("SDL_VIDEODRIVER", "x11", 1);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "corvaneview: cannot open the X11 display (is DISPLAY set?)\n");
    return 1;
  }
  MainQueue::Get();
  SetCrashCloseRequest(RequestCloseFromCrash);
  double horizontal_scale, vertical_scale;
  GetLayoutScale(&horizontal_scale, &vertical_scale);
  StartUp(g_program);
  gtk_main();
  RemoveCrashMutex();
  return 0;
}

}  // namespace cv
