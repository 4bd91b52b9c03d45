// Schedule loading and the two lookups through which every schedule value is
// read: an absolute XPath expression, or a key path inside a process with the
// schedule-wide definition as fallback.
#include <libxml/parser.h>
#include <libxml/xmlversion.h>

#include <cerrno>
#include <cstdlib>

#include "common/util.h"
#include "schedule/schedule.h"

// XPath syntax errors (a name holding a quote) only mean "no node": the
// parser reports the key as not assigned in its own words.  libxml2 2.12
// made the error argument of the handler const.
#if LIBXML_VERSION >= 21200
static void ignore_xpath_error(void*, const xmlError*) {}
#else
static void ignore_xpath_error(void*, xmlErrorPtr) {}
#endif

// Given the path of the schedule file; returns its XPath context, or nullptr
// when libxml2 cannot load the file (libxml2 prints its own message).
xmlXPathContextPtr open_schedule(const std::string& path) {
    xmlInitParser();
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, 0);
    if (doc == nullptr) return nullptr;
    xmlXPathContextPtr xpath = xmlXPathNewContext(doc);
    if (xpath == nullptr) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    xpath->error = ignore_xpath_error;
    return xpath;
}

// Given a context from open_schedule (or nullptr); frees it and its document.
void close_schedule(xmlXPathContextPtr xpath) {
    if (xpath == nullptr) return;
    xmlDocPtr doc = xpath->doc;
    xmlXPathFreeContext(xpath);
    xmlFreeDoc(doc);
}

// Given a node's text; returns its first non-blank line without the leading
// white space and without the blanks (spaces only) at its end.
std::string trim_value(const char* text) {
    if (text == nullptr) return std::string();
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') p++;
    const char* end = p;
    while (*end != '\0' && *end != '\n') end++;
    while (end > p && end[-1] == ' ') end--;
    return std::string(p, end);
}

// Given a value's text and the range of its field; stores its leading
// integer.  A number too large for strtoll is out of range as well.
bool integer_in_range(const std::string& text, int64_t lo, int64_t hi, int64_t* out) {
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < lo || v > hi) return false;
    *out = static_cast<int64_t>(v);
    return true;
}

// The value of a node: the trimmed text of its first child.
static std::string node_value(xmlNodePtr node) {
    if (node == nullptr || node->children == nullptr) return std::string();
    return trim_value(reinterpret_cast<const char*>(node->children->content));
}

// Given an absolute expression; returns the number of nodes it matches (0
// when it cannot be evaluated) and, when `value` is given, the value of the
// first node (empty when none).
int xpath_value(xmlXPathContextPtr xpath, const std::string& expression, std::string* value) {
    if (value != nullptr) value->clear();
    if (xpath == nullptr) return 0;
    xmlXPathObjectPtr result =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), xpath);
    if (result == nullptr) return 0;
    int count = 0;
    if (result->type == XPATH_NODESET && result->nodesetval != nullptr)
        count = result->nodesetval->nodeNr;
    if (count >= 1 && value != nullptr) *value = node_value(result->nodesetval->nodeTab[0]);
    xmlXPathFreeObject(result);
    return count;
}

// Given a key path relative to a process or the root and the process number
// n; returns the count of the lookup inside process n when it matches any
// node, else that of the root's path, with the first node's value.  An
// empty key matches nothing.
int process_value(xmlXPathContextPtr xpath, const std::string& key, int n, std::string* value) {
    if (key.empty()) {
        if (value != nullptr) value->clear();
        return 0;
    }
    int count = xpath_value(xpath, strprintf("/schedule/process[%d]/%s", n, key.c_str()), value);
    if (count >= 1) return count;
    return xpath_value(xpath, strprintf("/schedule/%s", key.c_str()), value);
}

// Given a format with one %s and a station key or definition name; returns
// the key path, or empty when the name holds a quote.
std::string name_path(const char* format, const std::string& name) {
    if (name.find('\'') != std::string::npos) return std::string();
    return strprintf(format, name.c_str());
}

// Given one formatted error line; writes it to standard error, returns -1.
int schedule_error(const std::string& line) {
    fputs(line.c_str(), stderr);
    return -1;
}
