// English texts of the catalogue, one row per key in catalogue order.

#include "i18n/locale_texts.h"

#include <array>

namespace tovra::i18n_detail {

namespace {

// clang-format off
constexpr auto kRows = std::to_array<LocaleRow>({
    {"langCode", "en"},
    {"tabVPN", "VPN"},
    {"tabAbout", "about"},
    {"withoutKeyDescription", "This VPN made by tovra for all tovra fans and great people."},
    {"enterKey", "enter tovra VPN key"},
    {"buyNewKey", "buy a new key"},
    {"settingLanguage", "Language"},
    {"emailUs", "Email us"},
    {"supportChat", "Support chat"},
    {"telegramChannel",
     "Telegram channel\n"
     "with news"},
    {"telegramBot", "Telegram Bot"},
    {"controlPanel", "Control Panel"},
    {"privacy", "Privacy"},
    {"termsOfUse", "Terms of use"},
    {"addKey", "add a key"},
    {"keyTitle", "key title"},
    {"keyNameTV", "Key name"},
    {"key", "key"},
    {"pasteKey", "Paste access key in this field:"},
    {"save", "save"},
    {"delete", "delete"},
    {"keySettings", "Key settings"},
    {"deleteKey?", "Delete this key?"},
    {"notBeUndone", "This action cannot be undone"},
    {"yesDelete", "Yes, delete"},
    {"noDelete", "No, save it"},
    {"disconnectBeforeChange", "Disconnect from the server before changing the key."},
    {"connect", "connect"},
    {"reconnect", "reconnect"},
    {"disconnect", "disconnect"},
    {"notDisconnect", "not disconnect"},
    {"faq", "FAQ"},
    {"aboutText", "Tovra VPN opens the whole internet to you: fast, private and without limits."},
    {"alreadyExistKeyName", "A key with this name already exists"},
    {"connectMode", "Connect mode"},
    {"connectProxyMode", "System proxy"},
    {"connectVpnMode", "VPN"},
    {"warning", "Warning"},
    {"alienKeyDescr",
     "An unauthorized key has been entered that does not belong to Tovra VPN. Using it may compromise the security of your "
     "data.\n"
     "\n"
     "We are not responsible for any consequences associated with the use of third-party keys. This may lead to log leaks, "
     "traffic interception, data breaches, and exposure to third parties.\n"
     "\n"
     "Use only official keys from Tovra VPN."},
    {"riskDataButton", "Risk losing your data"},
    {"buyKey", "Buy a key"},
    {"useonlyfTV", "Use only official keys from Tovra VPN."},
    {"alienKeyDescrTV",
     "An unauthorized key has been entered that does not belong to Tovra VPN. Using it may compromise the security of your "
     "data."},
    {"forceStrictModeDescr", "Strict mode sends all traffic through the VPN, including the traffic of the local network."},
    {"wait", "Please wait..."},
    {"cancelConnection", "Cancel connection"},
    {"advancedMode", "Advanced mode"},
    {"error", "Error"},
    {"autorun", "Start with the system"},
    {"on", "On"},
    {"off", "Off"},
    {"addingKey", "Adding a key"},
    {"qrAddingKeyDescr",
     "Open the Tovra VPN app on the device where the key is already available and scan the QR code below. Keep this screen "
     "open until the transfer is complete."},
    {"newQrConnectError", "An error occurred while adding the key. Please try again."},
    {"setQrConnectError", "An error occurred when transferring the key, please try again."},
    {"scanError", "Scan error."},
    {"shareKey", "Share the key"},
    {"shareKeyDescr", "Scan this QR code with the Tovra VPN app on another device to add the key there."},
    {"byPing", "by ping"},
    {"alphabetically", "alphabetically"},
    {"changeConnectedKeyDescr", "You cannot change or delete a connected key."},
    {"newVersion", "New version"},
    {"newVersionDescrWin",
     "A new version of Tovra VPN is available.\n"
     "\n"
     "Update now to get the latest fixes and improvements."},
    {"newVersionDescrWinIsMS",
     "A new version of Tovra VPN is available in the Microsoft Store.\n"
     "\n"
     "Please update the app there."},
    {"newVersionDescrAndroid",
     "A new version of Tovra VPN is available.\n"
     "\n"
     "Download it from our website to get the latest fixes and improvements."},
    {"newVersionDescrAndTVtitle", "A new version is available"},
    {"newVersionDescrAndTV", "Update the app to get the latest fixes and improvements."},
    {"newVersionDescrAndroidIsPM",
     "A new version of Tovra VPN is available in Google Play.\n"
     "\n"
     "Please update the app there."},
    {"download", "Download"},
    {"fromSite", "From the website"},
    {"fromMicrosoftStore", "From the Microsoft Store"},
    {"updateLocations", "Update locations"},
    {"status402", "Most likely, your subscription has ended."},
    {"renew", "Renew"},
    {"status400", "Such a key no longer exists. Try to get a new key."},
    {"update", "update"},
    {"updateTV", "Update"},
    {"updateNowTV", "Update now"},
    {"status425", "Key generation is in progress. Try updating after 1-2 minutes."},
    {"checkConnection", "Check your internet connection."},
    {"subscriptionRenewal", "Subscription renewal"},
    {"subscriptionRenewalDescr1", "You can renew your subscription on our website or in our Telegram bot."},
    {"toWebsite", "To the website"},
    {"inBot", "In the bot"},
    {"subscriptionRenewalDescr2", "After the payment, update the key to keep using the VPN."},
    {"subscriptionRenewalDescrTV", "Renew your subscription on our website or in our Telegram bot, then update the key."},
    {"batteryOptimization", "Battery optimization"},
    {"batteryOptimizationDescr",
     "Battery optimization may stop the VPN in the background. Disable it for Tovra VPN so that the connection is not "
     "interrupted."},
    {"disableOptimizationBtn", "Disable optimization"},
    {"leaveItAsItIs", "Leave it as it is"},
    {"state", "State"},
    {"tryAgain", "Try again"},
    {"disabled", "Disabled"},
    {"enabled", "Enabled"},
    {"disable", "Disable"},
    {"goToSettings", "Go to settings"},
    {"enableOptimizationDescr",
     "Battery optimization is on for Tovra VPN. The system may interrupt the connection in the background."},
    {"notGetOptimizationStatus", "Couldn't get the battery optimization status"},
    {"updateVPNClient", "Update the VPN client"},
    {"loading", "loading"},
    {"cancel", "Cancel"},
    {"myVpnKey", "My VPN key"},
    {"enterKeyName", "Enter a key name (any one):"},
    {"hiddingDns", "DNS hiding"},
    {"masking(sni)", "Traffic masking"},
    {"trafficMaskingDescr",
     "The feature hides VPN traffic by making it look like normal website traffic, so your provider can’t see where the "
     "connection is really going."},
    {"change", "change"},
    {"mask", "Masked"},
    {"updateMasks", "Update masks"},
    {"notUpdateAccessKey",
     "Couldn't update access key.\n"
     "\n"
     "Click \"disconnect\" from the server and try again."},
    {"notUpdateKeyTVtitle", "Couldn't update access key."},
    {"notUpdateKeyTV", "Disconnect from the server and try again."},
    {"continue", "Continue"},
    {"base64KeyDescr",
     "If this key was issued by our technical support, click \"Continue\".\n"
     "\n"
     "If a third-party key is entered that is not associated with Tovra VPN, we are not responsible for the consequences: "
     "logs may leak, traffic interception, privacy compromise and data transfer to third parties."},
    {"autoSniDescr", "The mask is chosen automatically: the app checks the masks and picks the one that works best."},
    {"autoselectMask", "Choose the mask automatically"},
    {"nowChecking", "Checking..."},
    {"autoSniError", "There were no pings on any mask"},
    {"postNotificationsPermissionRationale", "Allow notifications so that Tovra VPN can show the connection status."},
    {"PostNotificationsPermissionRequirement",
     "Notifications are needed to keep the VPN running in the background. Allow them in the system settings."},
    {"locationDialogWithoutConnection", "To view the locations, click \"Connect\""},
    {"outlineIsNotSupported", "Outline keys are not supported"},
    {"notChangeSniDialogWithConnection", "You cannot change the mask while connected. Disconnect and try again."},
    {"disconnected", "disconnected"},
    {"settings", "Settings"},
    {"refreshQR", "Refresh the QR code"},
    {"scanWithPhoneTV", "Scan with your phone"},
    {"enterKeyTV", "Enter the key"},
    {"methodQR", "By QR code"},
    {"enterYourKeyTV", "Enter your key"},
    {"scanToAuthTV", "Scan to sign in"},
    {"scanToAuthDescr", "Scan the QR code with your phone's camera and sign in on the page that opens."},
    {"useSmartTV", "Use Tovra VPN on your Smart TV"},
    {"qrCodeCreationFailed", "QR code creation failed"},
    {"connectionError",
     "Connection error. Check your internet connection and try again. You can also contact our technical support team."},
    {"requestError", "Request error: "},
    {"close", "Close"},
    {"obtainKeyFailed", "Obtain key failed"},
    {"incorrectResponseFormat", "Incorrect response format"},
    {"contactSupport", "Please contact the technical support service."},
    {"invalidKey", "Invalid key"},
    {"incorrectServiceStateDescr",
     "We noticed that you were unable to connect due to receiving an incorrect status. Try to forcibly disconnect, and then "
     "reconnect."},
    {"refreshKeyWithConnectDescr", "To refresh the key, disconnect from the server first."},
    {"connecting", "Connecting..."},
    {"reconnecting", "Reconnecting..."},
    {"disconnecting", "Disconnecting..."},
    {"connectTV", "Connect"},
    {"disconnectTV", "Disconnect"},
    {"locationTV", "Location"},
    {"locationAutoTV", "Automatic"},
    {"maskedTV", "Masked"},
    {"refreshKeyTV", "Refresh the key"},
    {"removeKeyTV", "Remove the key"},
    {"addKeyTV", "Add a key"},
    {"methodAuthTV", "Sign-in method"},
    {"noTV", "No"},
    {"deleteYesTV", "Yes, delete"},
    {"deleteAskTV", "Delete this key?"},
    {"deleteNoticeTV", "This action cannot be undone"},
    {"paste", "Paste"},
    {"enterEmailTV", "Enter your email"},
    {"pasteButTV", "Paste"},
    {"howSortTV", "Sort"},
    {"alphabetic", "Alphabetic"},
    {"ping", "Ping"},
    {"all", "All"},
    {"filterAll", "All locations"},
    {"receiveBeta", "Receive"},
    {"notReceiveBeta", "Not receive"},
    {"betaTesting", "Beta-testing"},
    {"betaVersionNotificationWindows",
     "You have subscribed to beta testing and now you are offered the beta version.\n"
     "\n"
     "It is not stable and may contain errors.\n"
     "\n"
     "If you don't want to receive the beta versions anymore, please unsubscribe from them in the app settings.\n"
     "\n"
     "If you install this beta version, you can switch back to the stable version in the application settings.\n"
     "\n"
     "If you find any errors, please send information about them to our technical support team - "},
    {"betaVersionReturn",
     "You have the beta version installed!\n"
     "\n"
     "If you want to return to the stable version, please click the \"Return\"."},
    {"return", "Return"},
    {"betaVersionReturnAndroidApkVersion",
     "You have the beta version installed!\n"
     "\n"
     "To return to the stable version, download it from our website and install it over this one."},
    {"betaTestAndroidGPVersionDescr",
     "To take part in beta testing, join the testing program on the app's page in Google Play."},
    {"betaTestGPVersionTVtitle", "Beta-testing"},
    {"betaTestGPVersionDescrTV", "Join the testing program on the app's page in Google Play."},
    {"betaVersionReturnTVtitle", "You have the beta version installed"},
    {"betaVersionReturnTV", "To return to the stable version, leave the testing program on the app's page in Google Play."},
    {"betaReturnAndroidApkVersionTVtitle", "Return to the stable version"},
    {"betaReturnAndroidApkVersionTV", "Download the stable version from our website and install it over this one."},
    {"isForbiddenVersionDescr",
     "Your current version has critical vulnerabilities and cannot be used anymore.\n"
     "\n"
     "Please upgrade to the new stable version."},
    {"information", "Information"},
    {"serversNotAvailable", "servers are not available"},
    {"tgAuthFailed", "Telegram sign-in failed"},
    {"authFailed", "Authorization failed"},
    {"noSubscription", "No subscription"},
    {"noSubscriptionTitle", "You have no active subscription"},
    {"noSubscriptionText", "Get a subscription on our website or in our Telegram bot, then sign in again."},
    {"enterCodeTV", "Enter the code"},
    {"checkYourInbox", "We have sent a code to your email. Check your inbox."},
    {"changeEmail", "Change email"},
    {"resendCode", "Send the code again"},
    {"invalidEmail", "Invalid email address"},
    {"invalidCodeTitle", "Invalid code"},
    {"invalidCodeText", "Check the code and enter it again"},
    {"codeExpiredTitle", "Code expired"},
    {"codeExpiredText", "Request a new code and try again"},
    {"authErrorTryLater", "Authorization error, please try again later"},
    {"userNotFoundTitle", "User not found"},
    {"userNotFoundText", "No account is linked to this email"},
    {"rateLimitTitle", "Too many attempts"},
    {"rateLimitText", "Please wait a few minutes and try again"},
    {"authErrorRetry", "Authorization error, please try again"},
    {"checkInternetConnection", "Check your internet connection"},
    {"somethingWentWrong", "Something went wrong, please try again later"},
    {"keyAlreadyAddedTitle", "Key already added"},
    {"keyAlreadyAddedText", "Cannot add the same key again"},
    {"keysNotSavedError",
     "Couldn't save the keys. Your changes are kept while the client runs and are saved with the next change that "
     "succeeds.\n"
     "\n"
     "Reason: "},
    // What screen readers say for the controls that show only an image or a
    // colour.
    {"refreshKey", "Refresh the key"},
    {"changeLocation", "Change location"},
    {"addKeyByQr", "Add a key by QR code"},
    {"sortLocations", "Sort order"},
    {"searchLocations", "Search locations"},
    {"locationList", "Locations"},
    {"pingMs", "%1 ms"},
    {"keyRecognised", "Key recognised"},
    {"keyList", "Keys"},
});
// clang-format on

static_assert(kRows.size() == kLocaleKeyCount);
static_assert(rowsComplete(kRows));

} // namespace

std::span<const LocaleRow> englishRows()
{
    return kRows;
}

} // namespace tovra::i18n_detail
