// Chinese, Japanese and Korean encodings as data: the predefined CMaps
// (GBK-EUC-H, 90ms-RKSJ-V, UniKS-UCS2-H, ...) and each Adobe character
// collection's CID-to-Unicode table, in the compact form written by
// scripts/fonts/make_cjk_data.py. The files are shipped beside the engine,
// as the stand-in faces are: the caller hands them over by name, or gives a
// loader that reads them.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/cmap.hpp"

namespace zoror {

// A predefined encoding's file: code space, code -> CID ranges (`cids`,
// `notdef`) and the writing mode (`vertical`).
std::expected<std::shared_ptr<const CMap>, std::string> read_encoding_data(ByteView bytes);

// A collection's CID -> Unicode table, as a CMap whose `text` ranges are
// keyed by CID.
std::expected<std::shared_ptr<const CMap>, std::string> read_cid_text_data(ByteView bytes);

// The data file of the predefined encoding `cmap_name` ("GBK-EUC-H.cmap"),
// empty when there is none (Identity-H/V and unknown names).
std::string encoding_data_file(std::string_view cmap_name);

// The CID -> Unicode file of the collection `registry`-`ordering`
// ("Adobe-GB1-UCS2.cmap"), empty for collections without one.
std::string cid_text_data_file(std::string_view registry, std::string_view ordering);

// The collection a predefined encoding belongs to ("Adobe-Japan1"), empty
// when the name is not one of them.
std::string_view encoding_collection(std::string_view cmap_name);

// Whether `name` is one of the data files (the only names a caller is asked
// to fetch).
bool cjk_data_file(std::string_view name);

// The tables handed over or read so far (null: unreadable, not asked for
// again), and the names asked for but not there. A few dozen at most.
struct CjkTables {
    std::vector<std::pair<std::string, std::shared_ptr<const CMap>>> tables;
    std::set<std::string, std::less<>> wanted;
    std::function<std::optional<Bytes>(std::string_view name)> loader;
};

// The process's one set of tables (the module and the tool each have one).
CjkTables& cjk_tables();

// Reads and keeps the file `name` (one of the data files).
std::expected<void, std::string> add_cjk_table(CjkTables& tables, std::string_view name, ByteView bytes);

// The table in file `name`: kept, else read through the loader, else null
// and the name is remembered as wanted. A file that cannot be read is not
// asked for again.
std::shared_ptr<const CMap> cjk_table(CjkTables& tables, std::string_view name);

// The wanted names, sorted; the set is emptied.
std::vector<std::string> take_wanted(CjkTables& tables);

}  // namespace zoror
