#pragma once
// The document's asset record: length unit, up axis and contributors.

#include <string>
#include <vector>

#include "dae/Forward.h"
#include "dae/Types.h"

namespace dae {

enum class UpAxis { X, Y, Z };

/// One contributor of the asset record.
class AssetContributor {
public:
    /// The "authoring_tool" text; empty when the contributor names none.
    const std::string& GetAuthoringTool() const { return m_authoringTool; }
    /// The "author" text; empty when none.
    const std::string& GetAuthor() const { return m_author; }

private:
    friend class detail::Reader;
    std::string m_authoringTool;
    std::string m_author;
};

/// The asset record of a document. A document without an asset element has the defaults.
class Asset {
public:
    /// Metres per document length unit (the unit element's "meter"; 1.0 when not given or not a
    /// positive number).
    float GetUnitInMeters() const { return m_unitInMeters; }
    /// The document's up axis (Y when not given or unknown; the name is read without case).
    UpAxis GetUpAxis() const { return m_upAxis; }
    /// The up axis as a unit vector.
    Vector3 GetUpAxisVector() const;
    size_t GetContributorCount() const { return m_contributors.size(); }
    /// The contributor at index, or null beyond the count.
    const AssetContributor* GetContributor(size_t index) const;

    void SetUnitInMeters(float meters) { m_unitInMeters = meters; }
    void SetUpAxis(UpAxis axis) { m_upAxis = axis; }

private:
    friend class detail::Reader;
    friend class detail::Writer;
    float m_unitInMeters = 1.0f;
    UpAxis m_upAxis = UpAxis::Y;
    std::vector<AssetContributor> m_contributors;
};

}  // namespace dae
