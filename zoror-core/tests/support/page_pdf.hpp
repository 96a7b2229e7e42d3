// One-page PDFs around given content streams, for content and render tests.
#pragma once

#include <string>
#include <vector>

namespace zoror::testing {

struct PagePdf {
    std::vector<std::string> streams;  // each becomes one object in Contents
    double width = 612;
    double height = 792;
    // Written into the page dictionary; by default F1 is Helvetica.
    std::string resources = "<< /Font << /F1 << /Type /Font /BaseFont /Helvetica >> >> >>";
    std::vector<std::string> objects;  // bodies of objects 20, 21, ... for references
    std::string contents;  // overrides the Contents value when not empty
    std::string page_entries;  // more entries of the page dictionary (/Rotate 90 ...)
};

// Catalog 1, pages 2, page 3, streams from 4 (unfiltered, exact Length).
std::string page_pdf(const PagePdf& page);

}  // namespace zoror::testing
