#pragma once
// libxml2 access and number text shared by the reader and the writer.

#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dae::detail {

/// The element's local name ("" for non-elements).
std::string_view Name(const xmlNode* node);
/// True for an element of that name.
bool IsElement(const xmlNode* node, std::string_view name);
/// An attribute's value, or "" when absent; present tells which.
std::string Attribute(const xmlNode* node, const char* name, bool* present = nullptr);
/// The first child element of a name, or null.
xmlNode* Child(const xmlNode* node, std::string_view name);
/// All child elements of a name, in order.
std::vector<xmlNode*> Children(const xmlNode* node, std::string_view name);
/// The element and every element below it (an element before its descendants; later siblings
/// before earlier ones).
std::vector<xmlNode*> ElementsBelow(xmlNode* root);
/// The element's text content.
std::string Text(const xmlNode* node);
/// The same without a copy where the element holds one text: valid while the node lives (and,
/// when the text had to be joined, while storage does).
std::string_view TextView(const xmlNode* node, std::string& storage);
/// Line of the element in its document, for messages.
long Line(const xmlNode* node);

/// Parses white-space separated numbers, appending them to out (a long text in pieces on several
/// threads); false when a token is not a number (out then holds part of the values). A
/// number beyond the float range becomes the largest float of its sign (counted in saturated
/// when given), one too small for a float becomes the nearest float to it (0 or a subnormal).
bool ParseFloats(std::string_view text, std::vector<float>& out, size_t* saturated = nullptr);
/// ParseFloats, and where that fails on a text without a point that holds commas, the same text
/// read with each comma as a decimal point: localised exporters write "0,010000 34,693176".
/// `commas` (when given) tells whether the second reading was needed.
bool ParseFloatsOrDecimalCommas(std::string_view text, std::vector<float>& out, size_t* saturated = nullptr,
                                bool* commas = nullptr);
bool ParseInts(std::string_view text, std::vector<int64_t>& out);
/// Splits white-space separated tokens (Name_array, IDREF_array).
std::vector<std::string> ParseTokens(std::string_view text);

/// Shortest text that reads back as the same float.
void AppendFloat(std::string& text, float value);
std::string FormatFloats(const float* values, size_t count, size_t perLine = 0);
std::string FormatInts(const uint32_t* values, size_t count);
/// Replaces the element's content by a text.
void SetText(xmlNode* node, const std::string& text);
void SetAttribute(xmlNode* node, const char* name, const std::string& value);

}  // namespace dae::detail
