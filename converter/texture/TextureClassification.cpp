/*
 * Splits each comma-separated word list into a vector once, at construction. A texture's type is
 * then the type of the first list, in a fixed priority order, that has any word occurring as a
 * substring of its lower-cased path.
 */
#include "texture/TextureClassification.h"

#include "pass/FileUtils.h"

namespace {

std::vector<VLib::String> Split(const char* text) {
    std::vector<VLib::String> list;
    SplitString(text, list, ",");
    return list;
}

// A plain substring test, so "gui" also matches inside a longer word. The path must already be
// lower-case, as the lists are.
bool AnyOccurs(const std::vector<VLib::String>& words, std::string_view path) {
    for (const VLib::String& word : words) {
        if (path.find(std::string_view(word)) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

TexturePatterns::TexturePatterns()
    : NormalPatterns(Split(kNormalPatternText)),
      SpecularPatterns(Split(kSpecularPatternText)),
      OcclusionPatterns(Split(kOcclusionPatternText)),
      HighQualityPatterns(Split(kHighQualityPatternText)),
      MetalPatterns(Split(kMetalPatternText)),
      SmoothPatterns(Split(kSmoothPatternText)),
      GuiPatterns(Split(kGuiPatternText)),
      RenderTargetPatterns(Split(kRenderTargetPatternText)),
      FontPatterns(Split(kFontPatternText)) {}

// Earlier entries win. For "...\rock_metal-normal.tga" both "normal." and "metal-" occur, and
// Normal is returned because it is checked first.
LayerType ClassifyTexture(const TexturePatterns& patterns, std::string_view lowerPath) {
    // Fonts come before the interface words: font pages live below interface folders but need
    // mipmapped block compression.
    const struct {
        const std::vector<VLib::String>& words;
        LayerType type;
    } order[] = {
        {patterns.NormalPatterns, LayerType::Normal},
        {patterns.SpecularPatterns, LayerType::Specular},
        {patterns.OcclusionPatterns, LayerType::Occlusion},
        {patterns.HighQualityPatterns, LayerType::HighQuality},
        {patterns.MetalPatterns, LayerType::Metal},
        {patterns.SmoothPatterns, LayerType::Smooth},
        {patterns.FontPatterns, LayerType::Font},
        {patterns.GuiPatterns, LayerType::Gui},
        {patterns.RenderTargetPatterns, LayerType::RenderTarget},
    };
    for (const auto& entry : order) {
        if (AnyOccurs(entry.words, lowerPath)) return entry.type;
    }
    // Reached when no word of any list occurs, which includes an empty path.
    return LayerType::Default;
}
