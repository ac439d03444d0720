/*
 * Connects one page to the native side, and each entry point first checks that the page shows our
 * own scheme and host. command() passes requests to the IPC entry, and call() runs facilities
 * after check_page_facility allows them. Both answer through answer_in_order, which posts the
 * outcome to the GUI thread. answer() then drops any reply whose token no longer matches the
 * attached document. Facilities that open dialogs or menus keep their completion in a shared_ptr
 * until the widget reports back, and each completion is called exactly once.
 */
#include "shell/page_bridge.h"

#include <QAction>
#include <QCursor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>

#include <cstdio>

#include "ipc/ipc_entry.h"
#include "program/app_config.h"
#include "program/page_permissions.h"
#include "shell/file_dialog_folder.h"
#include "shell/qt_shell.h"

namespace velmaren {
namespace {

// Dumps compact JSON without escaping to ASCII. The replace handler substitutes invalid UTF-8
// instead of throwing, so a bad string cannot abort a reply.
QString to_text(const json& value) {
  return QString::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

// A missing key or a non-string value gives an empty string, and callers treat that as absent (an
// empty event name, for example, is refused).
std::string text_arg(const json& args, const char* key) {
  const auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

json path_list(const QStringList& paths) {
  json out = json::array();
  for (const QString& path : paths) out.push_back(path.toStdString());
  return out;
}

}  // namespace

PageBridge::PageBridge(std::string label, QWebEnginePage* page, QWidget* window, QtShell& shell)
    : QObject(page), label_(std::move(label)), page_(page), window_(window), shell_(shell) {}

// Only the scheme and host are compared; the path, query and port are not checked.
bool PageBridge::page_is_ours() const {
  const QUrl url = page_->url();
  return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost);
}

// Builds one JSON array in a single pass. For example, the events ("a", "1") and ("b", "{}")
// become [["a",1],["b",{}]]. Names are pasted without escaping, which relies on the plain-name
// rule.
void PageBridge::deliver_events(const std::vector<std::pair<QString, QString>>& events) {
  if (!page_is_ours()) return;
  // Names are plain (letters, digits, "-", "/", ":", "_") and payloads are JSON already.
  QString text = QStringLiteral("[");
  for (const auto& [name, payload] : events) {
    // A size above 1 means a pair already follows the opening bracket, so every pair except the
    // first is preceded by a comma.
    if (text.size() > 1) text += u',';
    text += QStringLiteral("[\"") + name + QStringLiteral("\",") + payload + u']';
  }
  text += u']';
  Q_EMIT pageEvents(text);
}

void PageBridge::deliver_drag(const json& drag) {
  if (page_is_ours()) Q_EMIT dragEvent(to_text(drag));
}

// A newer document replaces the token, and from then on the replies meant for the older one are
// dropped in answer().
void PageBridge::attach(const QString& token) {
  if (page_is_ours()) token_ = token;
}

void PageBridge::answer(const QString& token, int id, const Result<json>& outcome) {
  // A reply for a document that has since been replaced (a reload, a navigation) is dropped.
  if (token != token_ || !page_is_ours()) return;
  if (outcome.ok()) {
    Q_EMIT reply(token, id, true, to_text(*outcome));
  } else {
    Q_EMIT reply(token, id, false, to_text(json(outcome.error())));
  }
}

// If nothing has attached yet, the first caller's token is adopted so that its reply is not
// dropped. Text that is not valid JSON becomes null instead of an error.
void PageBridge::command(const QString& token, int id, const QString& name, const QString& request) {
  if (!page_is_ours()) return;
  if (token_.isEmpty()) token_ = token;
  json value = json::parse(request.toStdString(), nullptr, false);
  if (value.is_discarded()) value = nullptr;
  // The completion runs on a pool thread.
  auto done = answer_in_order(token, id);
  ipc::IpcEntry* entry = shell_.ipc_entry();
  // Without an entry the answer goes out at once on this thread, so it skips the posting that
  // answer_in_order does.
  if (entry == nullptr) return answer(token, id, Err("the page commands are not ready yet"));
  // A false return means the entry does not know the name. On a true return, the entry later calls
  // the completion it was given.
  if (!entry->handle_invoke(name.toStdString(), label_, value, done)) {
    answer(token, id, Err("unknown command: " + name.toStdString()));
  }
}

// Arguments that are not a JSON object are replaced by an empty object. Their "url", if it is a
// string, takes part in the permission check.
void PageBridge::call(const QString& token, int id, const QString& facility, const QString& args_text) {
  if (!page_is_ours()) return;
  if (token_.isEmpty()) token_ = token;
  json args = json::parse(args_text.toStdString(), nullptr, false);
  if (!args.is_object()) args = json::object();
  const std::string name = facility.toStdString();
  const std::string url = text_arg(args, "url");
  const Status allowed = check_page_facility({true, label_, name, url});
  if (!allowed.ok()) {
    std::fprintf(stderr, "[shell] %s: %s\n", label_.c_str(), allowed.error().c_str());
    // A refused facility is both logged and answered as an error, so the page's pending call still
    // settles.
    return answer(token, id, Err(allowed.error()));
  }
  run_facility(name, args, answer_in_order(token, id));
}

// The QPointer makes an answer that arrives after the bridge is destroyed do nothing. Posting
// through the shell keeps the answer behind the events already queued to the GUI thread.
std::function<void(Result<json>)> PageBridge::answer_in_order(const QString& token, int id) {
  QPointer<PageBridge> self(this);
  return [self, shell = &shell_, token, id](Result<json> outcome) {
    // The page is answered if it is still there.
    shell->post_to_gui([self, token, id, outcome = std::move(outcome)] {
      if (self) self->answer(token, id, outcome);
    });
  };
}

// Tries each facility name in turn. Every branch either calls done once or hands it to a dialog or
// menu that calls it later. An unmatched name falls through to the error at the end.
void PageBridge::run_facility(const std::string& facility, const json& args,
                              std::function<void(Result<json>)> done) {
  if (facility == "event:emit") {
    const std::string event = text_arg(args, "event");
    if (event.empty()) return done(Err("an event needs a name"));
    // A missing payload is sent as null.
    const Status sent = shell_.emit_to_all(event, args.value("payload", json(nullptr)));
    return done(sent.ok() ? Result<json>(json(nullptr)) : Result<json>(Err(sent.error())));
  }
  if (facility == "event:emit-to") {
    const std::string event = text_arg(args, "event");
    if (event.empty()) return done(Err("an event needs a name"));
    // The label is passed as given, even when empty, and the shell's status decides the answer.
    const Status sent = shell_.emit_to(text_arg(args, "label"), event, args.value("payload", json(nullptr)));
    return done(sent.ok() ? Result<json>(json(nullptr)) : Result<json>(Err(sent.error())));
  }
  if (facility == "window:list") return done(shell_.window_labels());
  // window_ is a QPointer, so once the window is gone these queries answer false or an empty title
  // instead of touching a deleted widget.
  if (facility == "window:is-maximized") return done(json(window_ && window_->isMaximized()));
  if (facility == "window:is-visible") return done(json(window_ && window_->isVisible()));
  if (facility == "window:is-focused") return done(json(window_ && window_->isActiveWindow()));
  if (facility == "window:title") return done(json(window_ ? window_->windowTitle().toStdString() : std::string()));
  if (facility == "window:toggle-maximize") {
    const Status toggled = shell_.toggle_maximize_window(label_);
    return done(toggled.ok() ? Result<json>(json(nullptr)) : Result<json>(Err(toggled.error())));
  }
  // The dialog is opened without blocking and deletes itself on close. Its finished signal answers
  // the page.
  if (facility == "dialog:open" || facility == "dialog:save") {
    auto* dialog = new QFileDialog(window_, QString::fromStdString(text_arg(args, "title")));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Only a JSON true turns on multiple selection.
    const bool multiple = args.value("multiple", false) == true;
    if (facility == "dialog:save") {
      dialog->setAcceptMode(QFileDialog::AcceptSave);
    } else if (args.value("directory", false) == true) {
      dialog->setFileMode(QFileDialog::Directory);
      dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
      dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    open_in_last_folder(*dialog);
    // The file mode is read after open_in_last_folder, so the value stored with the choice matches
    // the mode the dialog actually ran in.
    const bool folders = dialog->fileMode() == QFileDialog::Directory;
    // The completion is moved into a shared_ptr because the lambda connected to the signal has to
    // be copyable.
    auto shared = std::make_shared<std::function<void(Result<json>)>>(std::move(done));
    connect(dialog, &QFileDialog::finished, dialog, [dialog, shared, multiple, folders](int result) {
      const QStringList chosen = dialog->selectedFiles();
      // Cancelling, or accepting with nothing selected, answers null.
      if (result != QDialog::Accepted || chosen.isEmpty()) return (*shared)(json(nullptr));
      remember_dialog_choice(chosen, folders);
      if (multiple) return (*shared)(path_list(chosen));
      (*shared)(json(chosen.front().toStdString()));
    });
    dialog->open();
    return;
  }
  if (facility == "dialog:message") {
    const std::string kind = text_arg(args, "kind");
    const std::string buttons = text_arg(args, "buttons");
    auto* box = new QMessageBox(window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QString::fromStdString(text_arg(args, "title")));
    box->setText(QString::fromStdString(text_arg(args, "message")));
    // The icon follows the "kind" argument: "error" gives Critical, "warning" gives Warning, and
    // anything else gives Information.
    box->setIcon(kind == "error" ? QMessageBox::Critical : kind == "warning" ? QMessageBox::Warning : QMessageBox::Information);
    if (buttons == "ok-cancel") {
      box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    } else if (buttons == "yes-no") {
      box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    } else {
      // Any "buttons" value other than ok-cancel or yes-no gets a single OK button.
      box->setStandardButtons(QMessageBox::Ok);
    }
    auto shared = std::make_shared<std::function<void(Result<json>)>>(std::move(done));
    // The answer is true only for OK or Yes. Cancel, No, or closing the box without a button all
    // answer false.
    connect(box, &QMessageBox::finished, box, [box, shared] {
      const auto pressed = box->standardButton(box->clickedButton());
      (*shared)(json(pressed == QMessageBox::Ok || pressed == QMessageBox::Yes));
    });
    box->open();
    return;
  }
  if (facility == "menu:popup") {
    auto* menu = new QMenu(window_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto items = args.find("items");
    if (items != args.end() && items->is_array()) {
      for (const json& item : *items) {
        if (!item.is_object()) continue;
        // Separator items take no id. Any other item whose label or id is missing gets an empty
        // string for it.
        if (item.value("separator", false) == true) {
          menu->addSeparator();
          continue;
        }
        QAction* action = menu->addAction(QString::fromStdString(text_arg(item, "label")));
        action->setData(QString::fromStdString(text_arg(item, "id")));
      }
    }
    // One answer per menu: the chosen id, or null once it closes without a choice. The menu
    // hides before it reports the choice, so the closing answer waits one turn of the loop.
    auto shared = std::make_shared<std::function<void(Result<json>)>>(std::move(done));
    // The flag is shared by both handlers, so whichever of them runs first answers and the other
    // does nothing.
    auto answered = std::make_shared<bool>(false);
    connect(menu, &QMenu::triggered, menu, [shared, answered](QAction* action) {
      if (*answered) return;
      *answered = true;
      (*shared)(json(action->data().toString().toStdString()));
    });
    connect(menu, &QMenu::aboutToHide, menu, [shared, answered] {
      QTimer::singleShot(0, [shared, answered] {
        if (*answered) return;
        *answered = true;
        (*shared)(json(nullptr));
      });
    });
    // popup() does not block, so this call returns before the user has chosen anything.
    menu->popup(QCursor::pos());
    return;
  }
  if (facility == "opener:open-url") {
    // StrictMode parsing is used, and when the desktop reports that it could not open the URL, the
    // page gets an error.
    const bool opened = QDesktopServices::openUrl(QUrl(QString::fromStdString(text_arg(args, "url")), QUrl::StrictMode));
    return done(opened ? Result<json>(json(nullptr)) : Result<json>(Err("the system could not open the URL")));
  }
  if (facility == "app:restart") {
    // The page is answered right after the restart is requested.
    shell_.restart();
    return done(json(nullptr));
  }
  // Both permission names are answered "granted" without asking, and notification:show is answered
  // null with no further action here.
  if (facility == "notification:permission" || facility == "notification:request-permission") {
    return done(json("granted"));
  }
  if (facility == "notification:show") return done(json(nullptr));
  // rfind with position 0 tests the "updater:" prefix. The completion is handed to the shell
  // together with the label of this window.
  if (facility.rfind("updater:", 0) == 0) return shell_.run_updater(label_, facility, args, std::move(done));
  done(Err("unsupported facility: " + facility));
}

}  // namespace velmaren
