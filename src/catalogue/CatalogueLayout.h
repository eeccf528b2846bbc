#pragma once

#include <QtGui/qrgb.h>
#include <QByteArray>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <cstdint>
#include <string_view>
#include <vector>

#include "catalogue/Catalogue.h"
#include "util/Result.h"

// The catalogue's pages as boxes placed on them, and their rendering to a PDF. Units are PDF points (1/72 inch),
// the origin is a page's top-left corner. Everything here needs a QGuiApplication (fonts) and runs on its thread.
namespace tunorra {

enum class TBoxRole : uint8_t {
  // Text, one line per box.
  Reference,       // an entry's reference before its name
  Name,            // a line of an entry's display name
  Tag,             // "ALBUM" or "PLAYLIST" at the right of a book row
  Continued,       // "... (continued)": the album a book page begins inside of
  Header,          // the running header: the title, and the references (or index letters) of the page
  Footer,          // the page number
  Notice,          // "No Albums Or Tracks Available" for an empty library
  IndexTitle,      // "Index"
  IndexName,       // a line of a name in the index
  IndexReference,  // its reference
  // Lines from Rect.topLeft() to Rect.bottomRight() (one of width and height is 0).
  Rule,     // under the running header; between the two halves of a strip
  Leader,   // dotted, from an index name to its reference
  Frame,    // a strip's edge
  CutMark,  // in the margin, in line with a strip's edge
  // A filled rectangle behind the text of an album heading.
  Band,
};

bool IsTextRole(TBoxRole role);

// One thing placed on a page. A text box's Rect is its line's whole extent: from the font's ascent above the
// baseline to its descent below, and as wide as the text advances; the text is drawn from Baseline.
struct rBox {
  TBoxRole Role = TBoxRole::Name;
  uint16_t Font = 0;  // index into rCatalogueLayout::Fonts
  QRgb Colour = 0xFF000000;
  QRectF Rect;
  QPointF Baseline;
  QString Text;
};

struct rCataloguePage {
  std::vector<rBox> Boxes;
};

struct rCatalogueLayout {
  QSizeF PageSize;  // in points: 595 x 842 for A4, 612 x 792 for letter
  std::vector<QFont> Fonts;
  std::vector<rCataloguePage> Pages;
};

// Lays out the catalogue of `entries` (BookOrder's order, then for the book an index of names). Names too long for
// their place wrap onto further lines and, when still too long, shrink; a name that would not fit even so (a book
// row taller than a page, a strip's two lines) is cut with an ellipsis. No two text boxes overlap, and no line
// crosses a text box. A one-line reason when the DejaVu Sans font cannot be found.
TResult<rCatalogueLayout> LayOutCatalogue(const std::vector<Block>& entries, const rCatalogueOptions& options,
                                          const TCatalogueProgress& progress = {});

// The layout as a PDF document, with its fonts embedded.
QByteArray RenderCatalogue(const rCatalogueLayout& layout, const TCatalogueProgress& progress = {});

// A stored name as text: UTF-8 where the bytes are valid UTF-8, any other byte read as the Windows Latin-1 code
// page (which older libraries carry); control characters become blanks.
QString CatalogueText(std::string_view bytes);

}  // namespace tunorra
