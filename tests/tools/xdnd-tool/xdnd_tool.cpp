// A desktop drag partner for the end-to-end tests, over the X11 drag-and-drop protocol:
//   xdnd-tool source FILE  shows a small window at the top-left corner; a mouse press on it
//                          drags FILE (as text/uri-list) until the button is released; prints
//                          "ready" once shown and "dropped <action>" when the drag ends.
//   xdnd-tool target       shows a window that accepts drops and prints each text/uri-list it
//                          receives, one line per URI, then "end".
// The pointer itself is moved by xdotool.
#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class Source : public QWidget {
 public:
  explicit Source(QString path) : path_(std::move(path)) {}

 protected:
  void mousePressEvent(QMouseEvent*) override {
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData();
    mime->setUrls({QUrl::fromLocalFile(QFileInfo(path_).absoluteFilePath())});
    drag->setMimeData(mime);
    const Qt::DropAction action = drag->exec(Qt::CopyAction);
    std::printf("dropped %s\n", action == Qt::CopyAction ? "copy" : "none");
    std::fflush(stdout);
  }

 private:
  QString path_;
};

class Target : public QWidget {
 public:
  Target() { setAcceptDrops(true); }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list"))) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    const QByteArray list = event->mimeData()->data(QStringLiteral("text/uri-list"));
    for (const QByteArray& line : list.split('\n')) {
      const QByteArray uri = line.trimmed();
      if (!uri.isEmpty()) std::printf("%s\n", uri.constData());
    }
    std::printf("end\n");
    std::fflush(stdout);
    event->acceptProposedAction();
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = QApplication::arguments();
  QWidget* window = nullptr;
  if (args.size() == 3 && args[1] == QLatin1String("source")) {
    window = new Source(args[2]);
  } else if (args.size() == 2 && args[1] == QLatin1String("target")) {
    window = new Target();
  } else {
    std::fprintf(stderr, "usage: xdnd-tool source FILE | xdnd-tool target\n");
    return 2;
  }
  window->setWindowTitle(QStringLiteral("xdnd-tool"));
  window->setGeometry(0, 0, 120, 120);
  window->show();
  QTimer::singleShot(0, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  return QApplication::exec();
}
