#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tovra {

// Countries of the service's servers. The order matters: a link fragment that
// names several countries takes the one that comes last here.
enum class VlessLocationNew {
    russia,
    turkey,
    usa,
    netherlands,
    austria,
    france,
    germany,
    armenia,
    finland,
    sweden,
    india,
    poland,
    ukraine,
    japan,
    switzerland,
    estonia,
    italy,
    kazakhstan,
    latvia,
    argentina,
    norway,
    spain,
    brazil,
    israel,
    singapore,
    unitedKingdom,
    canada,
    hongKong,
    bulgaria,
    albania,
    belgium,
    lithuania,
    afghanistan,
    algeria,
    andorra,
    angola,
    australia,
    azerbaijan,
    bangladesh,
    belarus,
    denmark,
    georgia,
    greece,
    kyrgyzstan,
    mexico,
    moldova,
    romania,
    serbia,
    croatia,
    southKorea,
    thailand,
    uae,
    slovakia,
    slovenia,
    luxembourg,
    portugal,
    ireland,
    southAfrica,
    belize,
    chile,
    china,
    colombia,
    cyprus,
    czechRepublic,
    ecuador,
    hungary,
    iceland,
    indonesia,
    liechtenstein,
    malaysia,
    malta,
    monaco,
    montenegro,
    newZealand,
    pakistan,
    panama,
    peru,
    philippines,
    qatar,
    sanMarino,
    tajikistan,
    uzbekistan,
    vietnam,
    bosniaAndHerzegovina,
    egypt,
    nigeria,
};

inline constexpr int kVlessLocationCount = 86;

// Every value in enumeration order.
const std::array<VlessLocationNew, kVlessLocationCount> &allVlessLocations();

// The value's name as written in code ("hongKong").
QString valueName(VlessLocationNew value);
// The display name, matched in link fragments, shown and stored ("Hong Kong").
QString location(VlessLocationNew value);
// "assets/flags/<base>.webp" and "assets/flags_circle/<base>.webp".
QString flagAsset(VlessLocationNew value);
QString flagCircleAsset(VlessLocationNew value);

// The first value whose display name equals `name` exactly; none otherwise.
std::optional<VlessLocationNew> vlessLocationFromName(const QString &name);

} // namespace tovra
