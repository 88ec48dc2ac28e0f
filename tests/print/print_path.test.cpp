// The shell's print path on the real front end, built for a fake service on
// loopback: the invoice page asks to print (window.print), the shell sets the
// print operation up, and GTK's print-to-file backend writes a PDF in place
// of the dialog's choice. What reaches the paper is measured from that file.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <poppler-document.h>
#include <poppler-page.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/asset_scheme.h"
#include "host/print_setup.h"
#include "host/support/main_loop.h"
#include "host/web_view_setup.h"

namespace tarnel::test {
EmbeddedAssets loopback_assets();
}

namespace tarnel {
namespace {

using nlohmann::json;
using testing_support::pump_until;
using testing_support::run_js;

constexpr int kLongInvoiceLines = 80;

// The invoice as a service may send it: row numbers as text, a line id as a number.
const json kInvoice = {
    {"id", 1},
    {"type", "sale"},
    {"number", "1404-00587"},
    {"date", "2025-06-01"},
    {"person", nullptr},
    {"lines", json::array({{{"id", 17}, {"row", "1"}, {"description", "چلوکباب کوبیده"}, {"item", nullptr},
                            {"qty", "2.000"}, {"unitName", "پرس"}, {"unitPrice", "1250000"}, {"discount", "0"},
                            {"taxAmount", "0"}, {"lineTotal", "2500000"}}})},
    {"subtotal", "2500000"},
    {"lineDiscount", "0"},
    {"discount", "0"},
    {"taxTotal", "0"},
    {"total", "2500000"},
    {"paidAmount", "2500000"},
    {"notes", ""},
};
// An A4 invoice long enough for a second sheet.
json long_invoice() {
  json invoice = kInvoice;
  invoice["id"] = 2;
  invoice["lines"] = json::array();
  for (int row = 1; row <= kLongInvoiceLines; ++row) {
    json line = kInvoice["lines"][0];
    line["id"] = row;
    line["row"] = row;
    invoice["lines"].push_back(line);
  }
  return invoice;
}
const json kTenant = {{"tenant", {{"id", "b1"}, {"name", "رستوران نمونه"}, {"settings", {{"contact", {{"phone", "071-32345678"}}}}}}}};

// The service on 127.0.0.1 at the port the test front end was built for.
class FakeService {
 public:
  FakeService() : server_(soup_server_new(nullptr, nullptr)) {
    answers_ = {{"/api/v1/tenant", kTenant.dump()}, {"/api/v1/invoices/1", kInvoice.dump()}, {"/api/v1/print-templates", "[]"}};
    soup_server_add_handler(server_, "/api/v1", answer, this, nullptr);
    GError* error = nullptr;
    listening_ = soup_server_listen_local(server_, TARNEL_TEST_SERVICE_PORT, SOUP_SERVER_LISTEN_IPV4_ONLY, &error);
    if (error) {
      failure_ = error->message;
      g_error_free(error);
    }
  }
  ~FakeService() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  bool listening() const { return listening_; }
  const std::string& failure() const { return failure_; }
  // Answers `route` (with "?kind=…" for the template lists of one kind) with `body` from now on.
  void set_answer(const std::string& route, const std::string& body) { answers_[route] = body; }

 private:
  static void answer(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer data) {
    const auto& answers = static_cast<FakeService*>(data)->answers_;
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // The pages come from the private origin, so every answer allows it.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "authorization, x-tenant-id, accept, content-type");
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "GET");
    if (std::string(soup_server_message_get_method(message)) == "OPTIONS") {
      soup_server_message_set_status(message, 204, nullptr);
      return;
    }
    const std::string route(path);
    const char* kind = query ? static_cast<const char*>(g_hash_table_lookup(query, "kind")) : nullptr;
    auto found = kind ? answers.find(route + "?kind=" + kind) : answers.end();
    if (found == answers.end()) found = answers.find(route);
    if (found == answers.end()) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, found->second.data(),
                                     found->second.size());
  }

  SoupServer* server_;
  std::map<std::string, std::string> answers_;
  bool listening_ = false;
  std::string failure_;
};

// The paper chosen in the dialog: A4 with its default margins, or a roll
// whose printer prints `printable_mm` of its width, centred.
struct Paper {
  const char* name;
  double width_mm = 0;  // 0: the sheet named below
  double printable_mm = 0;
  const char* sheet = GTK_PAPER_NAME_A4;
  bool landscape = false;
};
const Paper kA4{"A4"};
const Paper kRoll80{"roll-80", 80, 72};
const Paper kRoll58{"roll-58", 58, 48};

struct PrintJob {
  std::string file;
  Paper paper;
  bool finished = false;
  std::string failure;
};

GtkPageSetup* page_setup_for(const Paper& paper) {
  GtkPageSetup* page = gtk_page_setup_new();
  if (paper.width_mm == 0) {
    GtkPaperSize* sheet = gtk_paper_size_new(paper.sheet);
    gtk_page_setup_set_paper_size_and_default_margins(page, sheet);
    gtk_paper_size_free(sheet);
    gtk_page_setup_set_orientation(page, paper.landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
    return page;
  }
  // A roll long enough for any receipt here; the driver's side margins.
  GtkPaperSize* roll = gtk_paper_size_new_custom(paper.name, paper.name, paper.width_mm, 297, GTK_UNIT_MM);
  gtk_page_setup_set_paper_size(page, roll);
  gtk_paper_size_free(roll);
  const double side = (paper.width_mm - paper.printable_mm) / 2;
  gtk_page_setup_set_left_margin(page, side, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(page, side, GTK_UNIT_MM);
  gtk_page_setup_set_top_margin(page, 0, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(page, 0, GTK_UNIT_MM);
  return page;
}

// Stands in for the dialog: the operation, as the shell set it up, prints to
// `file` on the job's paper. As GTK's dialog does, it names the file but not
// its format; the shell's preparation follows, as after the dialog.
gboolean print_to_file(WebKitWebView* view, WebKitPrintOperation* operation, gpointer data) {
  auto* job = static_cast<PrintJob*>(data);
  GtkPrintSettings* current = webkit_print_operation_get_print_settings(operation);
  GtkPrintSettings* settings = current ? gtk_print_settings_copy(current) : gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gchar* uri = g_filename_to_uri(job->file.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  GtkPageSetup* page = page_setup_for(job->paper);
  webkit_print_operation_set_page_setup(operation, page);
  g_object_unref(page);
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer d) {
                     static_cast<PrintJob*>(d)->finished = true;
                   }),
                   job);
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer d) {
                     static_cast<PrintJob*>(d)->failure = error->message;
                   }),
                   job);
  print_prepared(view, operation);
  return TRUE;  // no dialog
}

std::string command_output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[4096];
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  return out;
}

int page_count(const std::string& pdf) {
  std::istringstream info(command_output("pdfinfo '" + pdf + "'"));
  for (std::string line; std::getline(info, line);) {
    if (line.rfind("Pages:", 0) == 0) return std::stoi(line.substr(6));
  }
  return -1;
}

// The widest stretch of ink on any one line of pixels of the first page, in
// millimetres: the receipt's dashed rules, which span its content width.
double widest_ink_mm(const std::string& pdf) {
  constexpr int kDotsPerMm = 10;
  const std::string image = pdf + ".pgm";
  command_output("pdftoppm -r 254 -gray -f 1 -l 1 -singlefile '" + pdf + "' '" + pdf + "'");
  std::ifstream in(image, std::ios::binary);
  std::string magic;
  int width = 0;
  int height = 0;
  int max = 0;
  in >> magic >> width >> height >> max;
  in.get();
  std::string pixels(static_cast<size_t>(width) * height, '\0');
  in.read(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  int widest = 0;
  for (int y = 0; y < height; ++y) {
    int first = -1;
    int last = -1;
    for (int x = 0; x < width; ++x) {
      if (static_cast<unsigned char>(pixels[static_cast<size_t>(y) * width + x]) < 128) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first >= 0) widest = std::max(widest, last - first + 1);
  }
  return static_cast<double>(widest) / kDotsPerMm;
}

// A character as drawn on a page of a PDF: its text (UTF-8) and its box, in points.
struct DrawnChar {
  std::string text;
  double left;
  double top;
  double bottom;
};

// The words a PDF draws, page by page.
std::vector<std::vector<poppler::text_box>> drawn_words(const std::string& pdf) {
  std::vector<std::vector<poppler::text_box>> pages;
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(pdf));
  if (!document) return pages;
  for (int index = 0; index < document->pages(); ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    pages.push_back(page->text_list());
  }
  return pages;
}

std::string utf8(const poppler::ustring& text) {
  const poppler::byte_array bytes = text.to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

std::vector<DrawnChar> drawn_chars(const std::string& pdf) {
  std::vector<DrawnChar> chars;
  const auto pages = drawn_words(pdf);
  for (size_t index = 0; index < pages.size(); ++index) {
    // Pages stacked one below the other, so that no two share a line.
    const double offset = 100000.0 * static_cast<double>(index);
    for (const poppler::text_box& box : pages[index]) {
      const poppler::ustring text = box.text();
      for (size_t i = 0; i < text.size(); ++i) {
        const poppler::rectf r = box.char_bbox(i);
        chars.push_back({utf8(poppler::ustring(1, text[i])), r.left(), r.top() + offset, r.bottom() + offset});
      }
    }
  }
  return chars;
}

bool is_figure_char(const std::string& c) {
  static const std::vector<std::string> kFigure = {"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹", "0", "1", "2", "3",
                                                   "4", "5", "6", "7", "8", "9", "-", "/", ":", ".", ",", "٬", "٫", "+"};
  return std::find(kFigure.begin(), kFigure.end(), c) != kFigure.end();
}

bool is_latin_letter(const std::string& c) { return c.size() == 1 && std::isalpha(static_cast<unsigned char>(c[0])); }

// Each line of drawn text as it stands from left to right: digits and what
// joins them as drawn (and Latin letters, with `latin`), every other
// character as "|" (spaces are not drawn).
std::vector<std::string> drawn_lines(std::vector<DrawnChar> chars, bool latin = false) {
  std::sort(chars.begin(), chars.end(), [](const DrawnChar& a, const DrawnChar& b) { return a.top + a.bottom < b.top + b.bottom; });
  std::vector<std::vector<DrawnChar>> lines;
  for (const DrawnChar& c : chars) {
    const double middle = (c.top + c.bottom) / 2;
    if (lines.empty() || middle > lines.back().front().bottom) lines.emplace_back();
    lines.back().push_back(c);
  }
  std::vector<std::string> shown;
  for (auto& line : lines) {
    std::sort(line.begin(), line.end(), [](const DrawnChar& a, const DrawnChar& b) { return a.left < b.left; });
    std::string text;
    for (const DrawnChar& c : line) text += is_figure_char(c.text) || (latin && is_latin_letter(c.text)) ? c.text : "|";
    shown.push_back(text);
  }
  return shown;
}

// Whether one drawn line shows `figures` (written without their spaces) as a
// right-to-left line reads them: each figure's characters left to right, in
// the order written, and each figure left of the one written before it.
bool reads_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& figures) {
  for (const std::string& line : lines) {
    size_t before = std::string::npos;
    bool all = true;
    for (const std::string& figure : figures) {
      const size_t at = line.find(figure);
      if (at == std::string::npos || (before != std::string::npos && at >= before)) {
        all = false;
        break;
      }
      before = at;
    }
    if (all) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A word that the PDF draws, where it draws it (points from the sheet's top left).
struct Word {
  double left, top, right;
  std::string text;
  double centre() const { return (left + right) / 2; }
};

// The drawn words of each sheet, with their places.
std::vector<std::vector<Word>> sheet_words(const std::string& pdf) {
  std::vector<std::vector<Word>> sheets;
  for (const auto& page : drawn_words(pdf)) {
    sheets.emplace_back();
    for (const poppler::text_box& box : page) {
      const poppler::rectf r = box.bbox();
      sheets.back().push_back({r.left(), r.top(), r.right(), utf8(box.text())});
    }
  }
  return sheets;
}

// The words of the line drawn nearest above `below` (a top in points).
std::vector<std::string> line_above(const std::vector<Word>& words, double below) {
  double top = -1;
  for (const Word& w : words) {
    if (w.top < below - 1) top = std::max(top, w.top);
  }
  std::vector<const Word*> line;
  for (const Word& w : words) {
    if (top >= 0 && std::abs(w.top - top) < 2) line.push_back(&w);
  }
  std::sort(line.begin(), line.end(), [](const Word* a, const Word* b) { return a->left < b->left; });
  std::vector<std::string> texts;
  for (const Word* w : line) texts.push_back(w->text);
  return texts;
}

std::string persian_digits(int n) {
  static const char* const kDigits[] = {"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"};
  std::string text;
  for (char c : std::to_string(n)) text += kDigits[c - '0'];
  return text;
}

class PrintPath : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }

  void SetUp() override {
    ASSERT_TRUE(service_.listening()) << "127.0.0.1:" << TARNEL_TEST_SERVICE_PORT << ": " << service_.failure();
    folder_ = std::filesystem::temp_directory_path() / ("tarnel-print-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    context_ = webkit_web_context_new_ephemeral();
    register_page_scheme(context_, test::loopback_assets());
    view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(create_web_view(context_, WindowConfig{}, false)));
    window_ = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 1200, 900);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    load("tarnel://localhost/index.html");
    run_js(view_,
           "localStorage.setItem('tarnel.session', JSON.stringify({ accessToken: 'a', refreshToken: 'r', user: {} }));"
           "localStorage.setItem('tarnel.business', 'b1'); return true;");
  }

  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
    if (view_) g_object_unref(view_);
    if (context_) g_object_unref(context_);
    std::filesystem::remove_all(folder_);
  }

  void load(const std::string& url) {
    bool loaded = false;
    gulong id = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                   if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                                 }),
                                 &loaded);
    webkit_web_view_load_uri(view_, url.c_str());
    pump_until([&] { return loaded; }, 20000);
    g_signal_handler_disconnect(view_, id);
    ASSERT_TRUE(loaded) << url;
  }

  // Opens the print page of an invoice at `size` and waits until it shows the invoice.
  json open_invoice(const std::string& size, int id = 1) {
    load("tarnel://localhost/print/invoice/?id=" + std::to_string(id) + "&size=" + size);
    return run_js(view_, R"(
      const deadline = Date.now() + 45000;  // bounds only the wait, for a busy machine
      while (!document.querySelector('[data-layout], [role=alert]') && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 50));
      }
      await document.fonts.ready;
      const layout = document.querySelector('[data-layout]');
      return JSON.stringify({ layout: layout ? layout.dataset.layout : null, alert: document.querySelector('[role=alert]')?.textContent ?? null,
               rows: [...document.querySelectorAll('[data-lines] tbody td:first-child')].map((td) => td.textContent),
               overflow: { x: document.documentElement.scrollWidth - innerWidth, y: document.documentElement.scrollHeight - innerHeight } });
    )", 60000);
  }

  // Waits until the page shows `text` (the template list may come after the invoice).
  bool shows(const std::string& text) {
    return run_js(view_, "const text = " + json(text).dump() + R"(;
      const deadline = Date.now() + 30000;
      while (!document.body.textContent.includes(text) && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 50));
      }
      return document.body.textContent.includes(text);
    )", 40000) == true;
  }

  // Has the page ask to print, as its print button does, and waits for the file.
  std::string print(const std::string& name, const Paper& paper = kA4) {
    PrintJob job;
    job.file = (folder_ / (name + ".pdf")).string();
    job.paper = paper;
    // In place of the shell's dialog.
    g_signal_handlers_block_by_func(view_, reinterpret_cast<gpointer>(on_print_request), nullptr);
    gulong id = g_signal_connect(view_, "print", G_CALLBACK(print_to_file), &job);
    run_js(view_, "setTimeout(() => window.print(), 0); return true;");
    pump_until([&] { return job.finished || !job.failure.empty(); }, 30000);
    g_signal_handler_disconnect(view_, id);
    g_signal_handlers_unblock_by_func(view_, reinterpret_cast<gpointer>(on_print_request), nullptr);
    EXPECT_EQ(job.failure, "");
    EXPECT_TRUE(job.finished) << name;
    return job.file;
  }

  FakeService service_;
  std::filesystem::path folder_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
};

// The receipt's rules span its content box: the roll's printable width less
// 0.5 rem (8 px at the default display scale) on each side.
constexpr double kPxMm = 25.4 / 96;

TEST_F(PrintPath, ReceiptsPrintAtTheirMillimetresOnTheirRollAndOnA4) {
  struct Case {
    const char* size;
    double width_mm;
    Paper paper;
  };
  for (const Case& c : {Case{"80", 72.0, kRoll80}, Case{"80", 72.0, kA4}, Case{"58", 48.0, kRoll58}, Case{"58", 48.0, kA4}}) {
    const json shown = open_invoice(c.size);
    ASSERT_EQ(shown["layout"], "receipt") << shown.dump();
    const std::string pdf = print(std::string("receipt-") + c.size + "-" + c.paper.name, c.paper);
    const double rule = widest_ink_mm(pdf);
    std::printf("%s mm receipt on %s: rule %.1f mm, laid out %.2f mm\n", c.size, c.paper.name, rule, c.width_mm - 16 * kPxMm);
    EXPECT_NEAR(rule, c.width_mm - 16 * kPxMm, 0.5) << c.size << " on " << c.paper.name;
    EXPECT_EQ(page_count(pdf), 1) << c.size << " on " << c.paper.name;
  }
}

TEST_F(PrintPath, ThePrintPageFitsTheWindowWithoutScrolling) {
  for (const char* size : {"a4", "80", "58"}) {
    const json shown = open_invoice(size);
    ASSERT_NE(shown["layout"], nullptr) << shown.dump();
    EXPECT_EQ(shown["overflow"], json({{"x", 0}, {"y", 0}})) << size;
  }
}

TEST_F(PrintPath, AnA4InvoiceStaysOneSheet) {
  const json shown = open_invoice("a4");
  ASSERT_EQ(shown["layout"], "a4") << shown.dump();
  // The row number came as text and is shown.
  EXPECT_EQ(shown["rows"], json::array({"۱"}));
  EXPECT_EQ(page_count(print("a4")), 1);
}

// The sheets the dialog offers for A4 invoices, portrait and landscape.
const std::vector<Paper> kSheets = {
    {"A4"},
    {"A4-landscape", 0, 0, GTK_PAPER_NAME_A4, true},
    {"A5", 0, 0, GTK_PAPER_NAME_A5},
    {"A5-landscape", 0, 0, GTK_PAPER_NAME_A5, true},
    {"Letter", 0, 0, GTK_PAPER_NAME_LETTER},
    {"Letter-landscape", 0, 0, GTK_PAPER_NAME_LETTER, true},
};

TEST_F(PrintPath, ALongA4InvoiceRepeatsItsColumnHeadingsOnEverySheetOfEveryPaper) {
  service_.set_answer("/api/v1/invoices/2", long_invoice().dump());
  for (const Paper& paper : kSheets) {
    SCOPED_TRACE(paper.name);
    const json shown = open_invoice("a4", 2);
    ASSERT_EQ(shown["layout"], "a4") << shown.dump();
    const std::string pdf = print(std::string("a4-long-") + paper.name, paper);
    // Once printed, the window shows the table whole again.
    EXPECT_EQ(run_js(view_, R"(
      const deadline = Date.now() + 20000;
      while (document.querySelectorAll('[data-lines]').length !== 1 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      return document.querySelectorAll('[data-lines]').length;
    )", 30000), 1);
    const auto sheets = sheet_words(pdf);
    std::printf("%s: %zu sheets\n", paper.name, sheets.size());
    ASSERT_GE(sheets.size(), 2u);

    // The row number column: where the first row's number stands.
    const auto first = std::find_if(sheets[0].begin(), sheets[0].end(), [](const Word& w) { return w.text == "۱"; });
    ASSERT_NE(first, sheets[0].end());
    const double column = first->centre();
    // The headings' last line (on a narrow sheet some headings wrap).
    const std::vector<std::string> headings = line_above(sheets[0], first->top);
    ASSERT_GE(headings.size(), std::string(paper.name).rfind("A5", 0) == 0 ? 2u : 8u);

    // Every row is printed once, and each sheet's rows stand under the headings.
    std::map<std::string, int> printed;
    for (size_t sheet = 0; sheet < sheets.size(); ++sheet) {
      double top_row = 1e9;
      for (const Word& w : sheets[sheet]) {
        if (std::abs(w.centre() - column) > 12) continue;
        for (int row = 1; row <= kLongInvoiceLines; ++row) {
          if (w.text != persian_digits(row)) continue;
          ++printed[w.text];
          top_row = std::min(top_row, w.top);
        }
      }
      // A last sheet may hold only the totals and signatures.
      if (top_row == 1e9 && sheet + 1 == sheets.size()) continue;
      ASSERT_LT(top_row, 1e9) << "no rows on sheet " << sheet + 1;
      if (sheet > 0) EXPECT_EQ(line_above(sheets[sheet], top_row), headings) << "sheet " << sheet + 1;
    }
    EXPECT_EQ(printed.size(), static_cast<size_t>(kLongInvoiceLines));
    for (const auto& [row, times] : printed) EXPECT_EQ(times, 1) << row;
  }
}

// A long receipt on its roll: the printer's roll is fed sheet by sheet of the
// paper size; every line is printed once, none cut between two sheets.
TEST_F(PrintPath, ALongReceiptLosesNoLineOnItsRoll) {
  json invoice = long_invoice();
  for (int row = 1; row <= kLongInvoiceLines; ++row) {
    // One word of its own on each line, which nothing else prints.
    invoice["lines"][row - 1]["description"] = "کالا item" + std::to_string(row) + "x";
  }
  service_.set_answer("/api/v1/invoices/2", invoice.dump());
  for (const auto& [size, paper] : {std::pair{"80", kRoll80}, std::pair{"58", kRoll58}}) {
    const json shown = open_invoice(size, 2);
    ASSERT_EQ(shown["layout"], "receipt") << shown.dump();
    const auto sheets = sheet_words(print(std::string("receipt-long-") + size, paper));
    ASSERT_GE(sheets.size(), 2u) << size;
    std::map<std::string, int> printed;
    for (const auto& sheet : sheets) {
      for (const Word& w : sheet) {
        for (int row = 1; row <= kLongInvoiceLines; ++row) {
          if (w.text == "item" + persian_digits(row) + "x") ++printed[w.text];
        }
      }
    }
    EXPECT_EQ(printed.size(), static_cast<size_t>(kLongInvoiceLines)) << size;
    for (const auto& [row, times] : printed) EXPECT_EQ(times, 1) << size << ": line " << row;
  }
}

// A one-sheet invoice prints its words on every sheet, landscape included
// (WebKitGTK drew landscape sheets blank when the print settings named no
// output format, as GTK's dialog leaves them).
TEST_F(PrintPath, AnInvoicePrintsItsContentOnEveryPaperAndOrientation) {
  for (const Paper& paper : kSheets) {
    const json shown = open_invoice("a4");
    ASSERT_EQ(shown["layout"], "a4") << shown.dump();
    const auto sheets = sheet_words(print(std::string("a4-") + paper.name, paper));
    ASSERT_EQ(sheets.size(), 1u) << paper.name;
    std::string text;
    for (const Word& w : sheets[0]) text += w.text + " ";
    EXPECT_NE(text.find("۱۴۰۴-۰۰۵۸۷"), std::string::npos) << paper.name << ": " << text;
  }
}

TEST_F(PrintPath, WithoutThePrintZoomMillimetresPrintSixteenFifteenthsTooLarge) {
  // The cause the print style undoes: the same receipt printed without it.
  webkit_user_content_manager_remove_all_style_sheets(webkit_web_view_get_user_content_manager(view_));
  const json shown = open_invoice("80");
  ASSERT_EQ(shown["layout"], "receipt") << shown.dump();
  EXPECT_NEAR(widest_ink_mm(print("receipt-80-unzoomed")), (72.0 - 16 * kPxMm) * 16 / 15, 0.5);
}

// Free text (template header and footer, notes, addresses) with Latin
// digits and figures whose groups the bidirectional algorithm would swap:
// printed, every digit is Persian and every figure reads as written.
TEST_F(PrintPath, FreeTextPrintsPersianDigitsInTheWrittenOrder) {
  auto tenant = kTenant;
  tenant["tenant"]["settings"]["contact"]["address"] = "شیراز، خیابان زند، پلاک 45-2 و 47-1";
  auto invoice = kInvoice;
  invoice["person"] = {{"displayName", "علی رضایی"}, {"address", "تهران، کوچه 12/1، واحد 8-10"}, {"postalCode", "7134567890"}};
  invoice["notes"] = "تحویل ساعت 14:30 به 0935 222 3344";
  const auto templates = [](const char* kind, const char* header, const char* footer) {
    return json::array({{{"id", "t1"}, {"kind", kind}, {"name", "پیشفرض"}, {"isDefault", true},
                         {"config", {{"header", header}, {"footer", footer}}}}})
        .dump();
  };
  service_.set_answer("/api/v1/tenant", tenant.dump());
  service_.set_answer("/api/v1/invoices/1", invoice.dump());
  service_.set_answer("/api/v1/print-templates?kind=invoice",
                      templates("invoice", "شعبه 071-36470000 یا 0917 111 2233", "021-88776655 یا 0912 345 6789"));
  service_.set_answer("/api/v1/print-templates?kind=receipt", templates("receipt", "همراه 0912 345 6789", "تلفن 021-88776655"));

  struct Case {
    std::string size;
    Paper paper;
    std::string template_word;  // a word of the template's header, shown once the list has come
    std::vector<std::vector<std::string>> figures;  // each free text's figures, in the order written
  };
  const std::vector<Case> cases = {
      {"a4",
       kA4,
       "شعبه",
       {{"۰۷۱-۳۶۴۷۰۰۰۰", "۰۹۱۷۱۱۱۲۲۳۳"},   // header
        {"۰۲۱-۸۸۷۷۶۶۵۵", "۰۹۱۲۳۴۵۶۷۸۹"},   // footer
        {"۱۴:۳۰", "۰۹۳۵۲۲۲۳۳۴۴"},          // notes
        {"۴۵-۲", "۴۷-۱"},                   // the business's address
        {"۱۲/۱", "۸-۱۰"}}},                 // the customer's address
      {"80", kRoll80, "همراه", {{"۰۹۱۲۳۴۵۶۷۸۹"}, {"۰۲۱-۸۸۷۷۶۶۵۵"}}},
      {"58", kRoll58, "همراه", {{"۰۹۱۲۳۴۵۶۷۸۹"}, {"۰۲۱-۸۸۷۷۶۶۵۵"}}},
  };
  for (const Case& c : cases) {
    const json shown = open_invoice(c.size);
    ASSERT_NE(shown["layout"], nullptr) << shown.dump();
    ASSERT_TRUE(shows(c.template_word)) << c.size;
    const std::vector<DrawnChar> chars = drawn_chars(print("free-text-" + c.size, c.paper));
    ASSERT_GT(chars.size(), 50u) << c.size;
    const std::vector<std::string> lines = drawn_lines(chars);
    const auto latin = std::count_if(chars.begin(), chars.end(), [](const DrawnChar& ch) {
      return ch.text.size() == 1 && ch.text[0] >= '0' && ch.text[0] <= '9';
    });
    EXPECT_EQ(latin, 0) << c.size << ": Latin digits in\n" << joined(lines);
    for (const auto& figures : c.figures) {
      EXPECT_TRUE(reads_in_order(lines, figures)) << c.size << ": " << json(figures).dump() << " in\n" << joined(lines);
    }
  }
}

// Latin names with figures of their own (a brand, a model code, a unit): on
// A4 and on the rolls each prints whole, its figures where they were written.
TEST_F(PrintPath, LatinTextPrintsWithItsFiguresInTheWrittenOrder) {
  auto tenant = kTenant;
  tenant["tenant"]["name"] = "Cafe 21";
  auto invoice = kInvoice;
  invoice["lines"] = json::array();
  const char* const descriptions[] = {"گوشی iPhone 15 Pro", "نوشابه Coca-Cola 330ml", "کد Model X-200 آبی", "Pepperoni سایز L"};
  int row = 0;
  for (const char* description : descriptions) {
    json line = kInvoice["lines"][0];
    line["id"] = ++row;
    line["row"] = row;
    line["description"] = description;
    invoice["lines"].push_back(line);
  }
  service_.set_answer("/api/v1/tenant", tenant.dump());
  service_.set_answer("/api/v1/invoices/1", invoice.dump());
  // Each as it reads from left to right once printed, spaces left out.
  const std::vector<std::string> expected = {"Cafe۲۱", "iPhone۱۵Pro", "Coca-Cola۳۳۰ml", "ModelX-۲۰۰", "Pepperoni"};
  // The same with the figures cut out of their Latin text and swapped with it.
  const std::vector<std::string> swapped = {"۲۱Cafe", "Pro۱۵iPhone", "ml۳۳۰Coca-Cola", "۲۰۰-ModelX"};
  for (const auto& [size, paper] : {std::pair{"a4", kA4}, std::pair{"80", kRoll80}, std::pair{"58", kRoll58}}) {
    const json shown = open_invoice(size);
    ASSERT_NE(shown["layout"], nullptr) << shown.dump();
    const std::vector<std::string> lines = drawn_lines(drawn_chars(print(std::string("latin-") + size, paper)), true);
    for (const std::string& text : expected) {
      const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
      EXPECT_TRUE(found) << size << ": " << text << " in\n" << joined(lines);
    }
    for (const std::string& text : swapped) {
      const bool found = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
      EXPECT_FALSE(found) << size << ": " << text << " in\n" << joined(lines);
    }
  }
}

}  // namespace
}  // namespace tarnel
