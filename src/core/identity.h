#pragma once

namespace tovra {

// The client's version text, sent to the admin back-end and shown in the window.
inline constexpr const char *kAppVersion = "1.4.20";

// Sets the organisation and application names that place the preference store
// (per-user application-support folder). The client and tovravpn-cli share it.
void setApplicationIdentity();

} // namespace tovra
