#include <QBuffer>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cstdio>
#include <memory>
#include <optional>

#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueLayout.h"

namespace tunorra {
namespace {

QPen LinePen(const rBox& box) {
  QPen pen{QColor::fromRgba(box.Colour)};
  switch (box.Role) {
    case TBoxRole::Leader:
      pen.setWidthF(0.7);
      pen.setStyle(Qt::DotLine);
      break;
    case TBoxRole::Frame:
      pen.setWidthF(0.4);
      break;
    default:
      pen.setWidthF(0.6);
      break;
  }
  pen.setCapStyle(Qt::FlatCap);
  return pen;
}

QtMessageHandler gPreviousHandler = nullptr;

// The application made for a catalogue never uses a runtime folder, so Qt's complaint about a missing or shared one
// (as over ssh, where XDG_RUNTIME_DIR is often unset) is only noise; every other message goes where it went.
void PassOverRuntimeFolder(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: "))) {
    return;
  }
  if (gPreviousHandler != nullptr) {
    gPreviousHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

// A QGuiApplication on the offscreen platform for the length of one catalogue, when the process has none.
class TOwnApplication {
 public:
  TOwnApplication() {
    gPreviousHandler = qInstallMessageHandler(PassOverRuntimeFolder);
    application_ = std::make_unique<QGuiApplication>(argc_, argv_);
  }
  ~TOwnApplication() {
    application_.reset();
    qInstallMessageHandler(gPreviousHandler);
    gPreviousHandler = nullptr;
  }
  TOwnApplication(const TOwnApplication&) = delete;
  TOwnApplication& operator=(const TOwnApplication&) = delete;

 private:
  // A catalogue shows nothing on screen, so it never needs a display, whatever platform the session names.
  static inline char name_[] = "tunorra-library";
  static inline char platformOption_[] = "-platform";
  static inline char platform_[] = "offscreen";
  // QGuiApplication keeps references to both and takes the options it read out of them.
  char* argv_[4] = {name_, platformOption_, platform_, nullptr};
  int argc_ = 3;
  std::unique_ptr<QGuiApplication> application_;
};

}  // namespace

QByteArray RenderCatalogue(const rCatalogueLayout& layout, const TCatalogueProgress& progress) {
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  {
    QPdfWriter writer(&buffer);
    writer.setResolution(72);
    writer.setCreator(QStringLiteral("Tunorra"));
    writer.setTitle(QStringLiteral("Tunorra Catalogue"));
    writer.setPageLayout(
        QPageLayout(QPageSize(layout.PageSize, QPageSize::Point), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    QPainter painter(&writer);
    int currentFont = -1;
    const size_t pages = layout.Pages.size();
    for (size_t p = 0; p < pages; ++p) {
      if (p > 0) {
        writer.newPage();
      }
      for (const rBox& box : layout.Pages[p].Boxes) {
        if (IsTextRole(box.Role)) {
          if (currentFont != box.Font) {
            painter.setFont(layout.Fonts[box.Font]);
            currentFont = box.Font;
          }
          painter.setPen(QColor::fromRgba(box.Colour));
          painter.drawText(box.Baseline, box.Text);
        } else if (box.Role == TBoxRole::Band) {
          painter.fillRect(box.Rect, QColor::fromRgba(box.Colour));
        } else {
          painter.setPen(LinePen(box));
          painter.drawLine(box.Rect.topLeft(), box.Rect.bottomRight());
        }
      }
      if (progress && ((p + 1) % 64 == 0 || p + 1 == pages)) {
        progress("pages written", static_cast<int64_t>(p + 1), static_cast<int64_t>(pages));
      }
    }
  }
  return data;
}

TResult<std::string> MakeCatalogue(const std::vector<Block>& entries, const rCatalogueOptions& options,
                                   const TCatalogueProgress& progress) {
  std::optional<TOwnApplication> application;
  if (QCoreApplication::instance() == nullptr) {
    application.emplace();
  } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
    return Fail("a catalogue needs a Qt GUI application");
  }
  QByteArray rendered;
  {
    const TResult<rCatalogueLayout> layout = LayOutCatalogue(entries, options, progress);
    if (!layout) {
      return Fail(layout.Error());
    }
    rendered = RenderCatalogue(layout.value(), progress);
  }
  return std::string(rendered.constData(), static_cast<size_t>(rendered.size()));
}

}  // namespace tunorra
