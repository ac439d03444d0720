// The desktop program: one running instance per user, the pages in native windows, the core's
// setup in the event loop, and one stop sequence for every way the program ends.
#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEngineProfile>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "desktop/keep_awake.h"
#include "desktop/launch_arguments.h"
#include "desktop/run_events.h"
#include "desktop/services_provider.h"
#include "desktop/single_instance.h"
#include "desktop/tray_menu.h"
#include "ipc/ipc_entry.h"
#include "ipc/starter_dispatcher.h"
#include "program/app_config.h"
#include "program/core_loops.h"
#include "program/process_prep.h"
#include "program/setup.h"
#include "program/stop_sequence.h"
#include "shell/application_menu.h"
#include "shell/clipboard_reader.h"
#include "shell/idle_inhibitors.h"
#include "shell/instance_server.h"
#include "shell/qt_shell.h"
#include "shell/tray_icon.h"
#include "shell/web_profile.h"

#ifdef VELMAREN_TEST_CHANNELS
#include <QSslCertificate>

#include "ipc/test_channels/test_channels.h"
#include "shell/page_channel.h"
#include "shell/updater_client.h"
#endif

namespace {

// The sailboat at each size the program carries; the window manager picks the one it draws.
QIcon program_icon() {
  QIcon icon;
  for (const int size : {32, 48, 64, 128, 256}) icon.addFile(QStringLiteral(":/velmaren/icons/velmaren-%1.png").arg(size), QSize(size, size));
  return icon;
}

// The exit code of a start-up that cannot build the application.
constexpr int kStartupFailure = 101;

[[noreturn]] void fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kStartupFailure);
}

std::string current_folder() {
  std::error_code error;
  const auto folder = std::filesystem::current_path(error);
  return error ? std::string("/") : folder.string();
}

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

#ifdef VELMAREN_TEST_CHANNELS
// The test build's updater, pointed at the end-to-end tests' local update server: its address,
// the key the tests sign with and the CA they made, from the environment. Only this build reads
// these; the program itself takes its updater settings from the build and trusts only the
// system's certificates.
velmaren::UpdaterSetup test_updater_setup() {
  velmaren::UpdaterSetup setup = velmaren::build_updater_setup();
  auto read = [](const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
  };
  if (const std::string endpoint = read("VELMAREN_TEST_UPDATER_ENDPOINT"); !endpoint.empty()) {
    setup.config.endpoint = endpoint;
  }
  if (const std::string key = read("VELMAREN_TEST_UPDATER_PUBKEY"); !key.empty()) setup.config.public_key = key;
  if (const std::string ca = read("VELMAREN_TEST_UPDATER_CA"); !ca.empty()) {
    setup.extra_trust = QSslCertificate::fromPath(QString::fromStdString(ca), QSsl::Pem);
    if (setup.extra_trust.isEmpty()) fail_start("no certificate in VELMAREN_TEST_UPDATER_CA: " + ca);
  }
  return setup;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace velmaren;
  // The main thread keeps the program's name, which is the process's name on Linux: `ps`,
  // `pgrep velmaren` and the journal show it. The core's long-lived threads name themselves.
  prepare_process();
  std::fprintf(stderr, "[setup] open descriptor limit: %llu\n", raise_descriptor_limit());
  const int stop_fd = install_stop_requests();

  const std::vector<std::string> args(argv, argv + argc);
  const std::string cwd = current_folder();

  // One program per user, settled before the database, the ports and the web engine.
  std::optional<ListeningInstance> listening;
  auto folder = single_instance_folder();
  if (!folder.ok()) {
    std::fprintf(stderr, "[shell] single instance: %s; running alone\n", folder.error().c_str());
  } else {
    auto claim = claim_single_instance(*folder, LaunchMessage{args, cwd});
    if (!claim.ok()) {
      std::fprintf(stderr, "[shell] single instance: %s; running alone\n", claim.error().c_str());
    } else if (std::holds_alternative<ForwardedLaunch>(*claim)) {
      return 0;
    } else {
      listening.emplace(std::move(std::get<ListeningInstance>(*claim)));
    }
  }

  const AppConfig config = app_config();
  if (!has_display()) fail_start("error while building the application: no display (DISPLAY is not set)");
  register_app_scheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication::setApplicationName(QString::fromStdString(config.product_name));
  QApplication::setApplicationVersion(QString::fromStdString(config.version));
  QApplication::setDesktopFileName(QString::fromStdString(config.identifier));
  QApplication qt_app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  if (const std::string note = use_utf8_character_type(); !note.empty()) {
    std::fprintf(stderr, "[setup] %s\n", note.c_str());
  }
  choose_page_renderer(argc, argv);

  // All live until _exit: the detached loops may still hold the handle.
  QWebEngineProfile* profile = make_web_profile(&qt_app);
  const QString storage_root = profile->persistentStoragePath();
  auto* shell = new QtShell(profile);
  auto* loops = new CoreLoopSet();
  AppHandle app(*shell);
  shell->set_app(app);
  auto* tray = new TrayIcon(app, &qt_app);
  shell->set_tray(tray);
  shell->set_keep_awake(new KeepAwake({new GnomeSessionInhibitor(), new PowerManagementInhibitor(), new LogindInhibitor()}));
  loops->set_clipboard_reader(std::make_shared<QtClipboardReader>());
  std::shared_ptr<ipc::IpcDispatcher> dispatcher = std::make_shared<ipc::StarterDispatcher>();
#ifdef VELMAREN_TEST_CHANNELS
  const char* hold_ready = std::getenv("VELMAREN_TEST_HOLD_READY");
  dispatcher = std::make_shared<ipc::TestChannelDispatcher>(dispatcher, hold_ready != nullptr && hold_ready[0] == '1');
  shell->set_updater(new UpdaterClient(*shell, test_updater_setup(), shell));
  shell->set_page_hooks(script_resource_text(QStringLiteral(":/velmaren-test/test_hooks.js")));
#endif
  // Lives until _exit with the loops: a page call may still be running when the program ends.
  shell->set_ipc_entry(new ipc::IpcEntry(app, dispatcher));

  InstanceServer* instance = nullptr;
  if (listening) {
    instance = new InstanceServer(std::move(*listening), [app](const LaunchMessage& message) {
      handle_second_instance(app, message.args, message.cwd);
    }, &qt_app);
  }

  // SIGINT and SIGTERM end the program at once, with code 0, without the quit question.
  auto* stop_notifier = new QSocketNotifier(stop_fd, QSocketNotifier::Read, &qt_app);
  QObject::connect(stop_notifier, &QSocketNotifier::activated, &qt_app, [] {
    QCoreApplication::exit(read_stop_request());
  });

  for (const WindowConfig& window : config.windows) {
    shell->create_window(window);
  }
  // Every window's default icon (_NET_WM_ICON on X11); on Wayland the compositor takes the
  // desktop entry's icon through the desktop file name above. Set once the main window's page
  // is loading, so that reading the icons does not delay it; the window is still hidden and
  // takes the icon when it is first shown.
  QApplication::setWindowIcon(program_icon());

  SetupOptions options;
  options.argv = launch_arguments_for_setup(args, cwd);
  options.loops = loops->loops();
  options.desktop.set_prevent_sleep = [shell](bool on) { (void)shell->set_prevent_sleep(on); };
  options.desktop.build_tray = [tray, shell](const AppHandle& handle, const TrayState& state) {
    // The stored language is known from here on: the windows made before show their titles in it.
    shell->set_interface_language(tray_language(handle));
    return tray->create(build_tray_menu(handle, state));
  };
  options.desktop.register_services_provider = register_services_provider;
  options.desktop.install_application_menu = [shell](const AppHandle& handle) {
    install_application_menu(handle, *shell);
  };
  QTimer::singleShot(0, &qt_app, [app, options] {
    const Status setup = setup_app(app, options);
    if (!setup.ok()) {
      std::fprintf(stderr, "%s\n", setup.error().c_str());
      std::fflush(stderr);
      _exit(1);
    }
  });

  const int exit_code = QApplication::exec();
  const std::string program_path = QCoreApplication::applicationFilePath().toStdString();
  const bool restart = exit_code == kRestartExitCode;
  const bool empty_storage = restart && shell->empties_page_storage();
  // The new program claims the socket at once and binds the ports once this one has gone.
  if (restart && instance != nullptr) instance->release();
  loops->request_stop();
  // Ending the pages takes a fraction of a second; it never keeps the program up for long.
  std::thread([code = restart ? 0 : exit_code] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::fflush(nullptr);
    _exit(code);
  }).detach();
  shell->end_pages();
  settle_page_storage(storage_root);
  if (empty_storage) remove_page_storage(storage_root);
  if (restart) (void)start_again_after_exit({program_path});
  stop_and_exit(*loops, app, restart ? 0 : exit_code);
}
