#include "app/window_input.h"

#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "platform/windowing/application.h"
#include "platform/windowing/form.h"

namespace picvert {

namespace {

// The local paths of a drop; a file name need not be valid UTF-8, so the
// bytes come from the address's percent-encoding, never through QString.
std::vector<std::string> LocalPaths(const QMimeData* mime) {
  std::vector<std::string> paths;
  if (mime == nullptr || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    // A file on another host can't be scanned as a folder of this one.
    if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == "localhost")) continue;
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (!bytes.isEmpty()) paths.emplace_back(bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  return paths;
}

// Sits on the window and on every control, so a drop of files is the
// window's wherever it lands: an edit box would otherwise paste the address.
class DropFilter : public QObject {
public:
  DropFilter(QObject* parent, std::function<bool()> accepting,
             std::function<void(const std::vector<std::string>&)> dropped)
      : QObject(parent), accepting_(std::move(accepting)), dropped_(std::move(dropped)) {}

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        break;
      default:
        return QObject::eventFilter(watched, event);
    }
    auto* drop = static_cast<QDropEvent*>(event);
    const std::vector<std::string> paths = LocalPaths(drop->mimeData());
    // Text and web addresses go on to the control as before.
    if (paths.empty()) return false;
    if (!accepting_()) {
      drop->ignore();
      return true;
    }
    // The files stay where they are: the window only reads them.
    if (drop->possibleActions() & Qt::CopyAction) drop->setDropAction(Qt::CopyAction);
    drop->accept();
    // The handler may show a message box; the dragging program waits for the
    // drop to finish, so the handler runs once the drop is done.
    if (event->type() == QEvent::Drop) {
      QTimer::singleShot(0, this, [this, paths] {
        if (accepting_()) CallHandler([this, &paths](TObject*) { dropped_(paths); }, nullptr);
      });
    }
    return true;
  }

private:
  std::function<bool()> accepting_;
  std::function<void(const std::vector<std::string>&)> dropped_;
};

}  // namespace

void OnReturnPressed(TEdit& edit, THandler handler) {
  auto* line = qobject_cast<QLineEdit*>(edit.Widget());
  if (line == nullptr) return;
  QObject::connect(line, &QLineEdit::returnPressed, line,
                   [&edit, h = std::move(handler)] { CallHandler(h, &edit); });
}

void AcceptDroppedPaths(TForm& form, std::function<bool()> accepting,
                        std::function<void(const std::vector<std::string>& paths)> dropped) {
  QWidget* window = form.Widget();
  window->setAcceptDrops(true);
  auto* filter = new DropFilter(window, std::move(accepting), std::move(dropped));
  window->installEventFilter(filter);
  for (QWidget* child : window->findChildren<QWidget*>()) child->installEventFilter(filter);
}

}  // namespace picvert
