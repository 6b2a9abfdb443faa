// Russian texts of the catalogue, one row per key in catalogue order.

#include "i18n/locale_texts.h"

#include <array>

namespace tovra::i18n_detail {

namespace {

// clang-format off
constexpr auto kRows = std::to_array<LocaleRow>({
    {"langCode", "ru"},
    {"tabVPN", "VPN"},
    {"tabAbout", "о нас"},
    {"withoutKeyDescription", "Откройте доступ ко всему интернету и наслаждайтесь свободой в сети на полную!"},
    {"enterKey", "ввести ключ"},
    {"buyNewKey", "купить новый ключ"},
    {"settingLanguage", "Язык"},
    {"emailUs", "Написать нам"},
    {"supportChat", "Поддержка"},
    {"telegramChannel",
     "Telegram канал\n"
     "с новостями"},
    {"telegramBot", "Telegram Бот"},
    {"controlPanel", "Кабинет"},
    {"privacy",
     "Политика\n"
     "конфиденциальности"},
    {"termsOfUse",
     "Условия\n"
     "пользования"},
    {"addKey", "добавить ключ"},
    {"keyTitle", "название ключа"},
    {"keyNameTV", "Название ключа"},
    {"key", "ключ"},
    {"pasteKey", "Вставьте ключ доступа в это поле:"},
    {"save", "сохранить"},
    {"delete", "удалить"},
    {"keySettings", "Настройки ключа"},
    {"deleteKey?", "Удалить этот ключ?"},
    {"notBeUndone", "Это действие нельзя отменить"},
    {"yesDelete", "Да, удалить"},
    {"noDelete", "Нет, пусть будет"},
    {"disconnectBeforeChange", "Отключитесь от сервера, прежде чем изменять ключ."},
    {"connect", "подключиться"},
    {"reconnect", "переподключиться"},
    {"disconnect", "отключиться"},
    {"notDisconnect", "не отключаться"},
    {"faq", "Часто задаваемые вопросы"},
    {"aboutText", "Tovra VPN открывает для вас весь интернет: быстро, приватно и без ограничений."},
    {"alreadyExistKeyName", "Ключ с таким названием уже существует"},
    {"connectMode", "Режим подключения"},
    {"connectProxyMode", "Системный прокси"},
    {"connectVpnMode", "VPN"},
    {"warning", "Внимание"},
    {"alienKeyDescr",
     "Введён сторонний ключ, который не принадлежит Tovra VPN. Его использование может поставить под угрозу безопасность "
     "ваших данных.\n"
     "\n"
     "Мы не несем ответственности за последствия, связанные с применением сторонних ключей. Возможны утечка логов, перехват "
     "трафика, компрометация конфиденциальности и передача данных третьим лицам.\n"
     "\n"
     "Используйте только официальные ключи от Tovra VPN."},
    {"riskDataButton", "Рискнуть своими данными"},
    {"buyKey", "Купить ключ"},
    {"useonlyfTV", "Используйте только официальные ключи от Tovra VPN."},
    {"alienKeyDescrTV",
     "Введён сторонний ключ, который не принадлежит Tovra VPN. Его использование может поставить под угрозу безопасность "
     "ваших данных."},
    {"forceStrictModeDescr", "Строгий режим направляет через VPN весь трафик, включая трафик локальной сети."},
    {"wait", "Подождите, пожалуйста..."},
    {"cancelConnection", "Отменить подключение"},
    {"advancedMode", "Расширенный режим"},
    {"error", "Ошибка"},
    {"autorun", "Запуск вместе с системой"},
    {"on", "Вкл."},
    {"off", "Выкл."},
    {"addingKey", "Добавление ключа"},
    {"qrAddingKeyDescr",
     "Откройте приложение Tovra VPN на устройстве, где ключ уже есть, и отсканируйте QR-код ниже. Этот экран должен "
     "оставаться открытым до завершения переноса."},
    {"newQrConnectError", "При добавлении ключа произошла ошибка. Пожалуйста, повторите попытку."},
    {"setQrConnectError", "При передаче ключа произошла ошибка, попробуйте ещё раз."},
    {"scanError", "Ошибка сканирования."},
    {"shareKey", "Поделиться ключом"},
    {"shareKeyDescr", "Отсканируйте этот QR-код в приложении Tovra VPN на другом устройстве, чтобы добавить туда ключ."},
    {"byPing", "по пингу"},
    {"alphabetically", "по алфавиту"},
    {"changeConnectedKeyDescr", "Нельзя изменять или удалять подключенный ключ."},
    {"newVersion", "Новая версия"},
    {"newVersionDescrWin",
     "Доступна новая версия Tovra VPN.\n"
     "\n"
     "Обновитесь, чтобы получить последние исправления и улучшения."},
    {"newVersionDescrWinIsMS",
     "В Microsoft Store доступна новая версия Tovra VPN.\n"
     "\n"
     "Обновите, пожалуйста, приложение там."},
    {"newVersionDescrAndroid",
     "Доступна новая версия Tovra VPN.\n"
     "\n"
     "Скачайте её с нашего сайта, чтобы получить последние исправления и улучшения."},
    {"newVersionDescrAndTVtitle", "Доступна новая версия"},
    {"newVersionDescrAndTV", "Обновите приложение, чтобы получить последние исправления и улучшения."},
    {"newVersionDescrAndroidIsPM",
     "В Google Play доступна новая версия Tovra VPN.\n"
     "\n"
     "Обновите, пожалуйста, приложение там."},
    {"download", "Скачать"},
    {"fromSite", "С сайта"},
    {"fromMicrosoftStore", "Из Microsoft Store"},
    {"updateLocations", "Обновить локации"},
    {"status402", "Скорее всего, у вас закончилась подписка."},
    {"renew", "Продлить"},
    {"status400", "Такой ключ более не существует. Попробуйте получить новый ключ."},
    {"update", "обновить"},
    {"updateTV", "Обновить"},
    {"updateNowTV", "Обновить сейчас"},
    {"status425", "Генерация ключей в процессе. Попробуйте обновить через 1-2 минуты."},
    {"checkConnection", "Проверьте подключение к интернету."},
    {"subscriptionRenewal", "Продление подписки"},
    {"subscriptionRenewalDescr1", "Продлить подписку можно на нашем сайте или в нашем Telegram боте."},
    {"toWebsite", "На сайт"},
    {"inBot", "В боте"},
    {"subscriptionRenewalDescr2", "После оплаты обновите ключ, чтобы продолжить пользоваться VPN."},
    {"subscriptionRenewalDescrTV", "Продлите подписку на нашем сайте или в нашем Telegram боте, а затем обновите ключ."},
    {"batteryOptimization", "Оптимизация батареи"},
    {"batteryOptimizationDescr",
     "Оптимизация батареи может останавливать VPN в фоне. Отключите её для Tovra VPN, чтобы соединение не прерывалось."},
    {"disableOptimizationBtn", "Отключить оптимизацию"},
    {"leaveItAsItIs", "Оставить как есть"},
    {"state", "Состояние"},
    {"tryAgain", "Попробовать снова"},
    {"disabled", "Отключено"},
    {"enabled", "Включено"},
    {"disable", "Отключить"},
    {"goToSettings", "Перейти в настройки"},
    {"enableOptimizationDescr", "Для Tovra VPN включена оптимизация батареи. Система может прерывать соединение в фоне."},
    {"notGetOptimizationStatus", "Не удалось получить состояние оптимизации батареи"},
    {"updateVPNClient", "Обновить VPN клиент"},
    {"loading", "загрузка"},
    {"cancel", "Отменить"},
    {"myVpnKey", "Мой VPN ключ"},
    {"enterKeyName", "Введите название ключа (любое):"},
    {"hiddingDns", "Скрытие DNS"},
    {"masking(sni)", "Маскировка трафика"},
    {"trafficMaskingDescr",
     "Функция маскирует VPN-трафик под обычный сайт, чтобы провайдер не видел реальное назначение соединения."},
    {"change", "изменить"},
    {"mask", "Маска"},
    {"updateMasks", "Обновить маски"},
    {"notUpdateAccessKey",
     "Не удалось обновить ключ доступа.\n"
     "\n"
     "Нажмите \"отключиться\" от сервера и попробуйте еще раз."},
    {"notUpdateKeyTVtitle", "Не удалось обновить ключ доступа."},
    {"notUpdateKeyTV", "Отключитесь от сервера и попробуйте еще раз."},
    {"continue", "Продолжить"},
    {"base64KeyDescr",
     "Если этот ключ выдан нашей техподдержкой — нажмите «Продолжить».\n"
     "\n"
     "Если же введён сторонний ключ, не связанный с Tovra VPN, мы не несем ответственности за последствия: возможны утечка "
     "логов, перехват трафика, компрометация конфиденциальности и передача данных третьим лицам."},
    {"autoSniDescr", "Маска выбирается автоматически: приложение проверяет маски и выбирает ту, что работает лучше всего."},
    {"autoselectMask", "Выбирать маску автоматически"},
    {"nowChecking", "Идёт проверка..."},
    {"autoSniError", "Ни на одной маске не прошли пинги"},
    {"postNotificationsPermissionRationale", "Разрешите уведомления, чтобы Tovra VPN мог показывать состояние подключения."},
    {"PostNotificationsPermissionRequirement",
     "Уведомления нужны, чтобы VPN работал в фоне. Разрешите их в настройках системы."},
    {"locationDialogWithoutConnection", "Чтобы посмотреть локации, нажмите \"Подключиться\""},
    {"outlineIsNotSupported", "Ключи Outline не поддерживаются"},
    {"notChangeSniDialogWithConnection", "Нельзя изменить маску во время подключения. Отключитесь и попробуйте еще раз."},
    {"disconnected", "отключен"},
    {"settings", "Настройки"},
    {"refreshQR", "Обновить QR-код"},
    {"scanWithPhoneTV", "Отсканируйте телефоном"},
    {"enterKeyTV", "Ввести ключ"},
    {"methodQR", "По QR-коду"},
    {"enterYourKeyTV", "Введите ваш ключ"},
    {"scanToAuthTV", "Отсканируйте для входа"},
    {"scanToAuthDescr", "Отсканируйте QR-код камерой телефона и войдите на открывшейся странице."},
    {"useSmartTV", "Пользуйтесь Tovra VPN на Smart TV"},
    {"qrCodeCreationFailed", "Не удалось создать QR-код"},
    {"connectionError",
     "Ошибка соединения. Проверьте подключение к интернету и попробуйте снова. Также вы можете обратиться в нашу службу "
     "технической поддержки."},
    {"requestError", "Ошибка запроса: "},
    {"close", "Закрыть"},
    {"obtainKeyFailed", "Не удалось получить ключ"},
    {"incorrectResponseFormat", "Некорректный формат ответа"},
    {"contactSupport", "Обратитесь, пожалуйста, в службу технической поддержки"},
    {"invalidKey", "Недействительный ключ"},
    {"incorrectServiceStateDescr",
     "Мы заметили, что вы не смогли подключиться из-за получения некорректного состояния. Попробуйте принудительно "
     "отключиться, а потом подключиться заново."},
    {"refreshKeyWithConnectDescr", "Чтобы обновить ключ, сначала отключитесь от сервера."},
    {"connecting", "Подключаемся..."},
    {"reconnecting", "Переключаемся..."},
    {"disconnecting", "Отключаемся..."},
    {"connectTV", "Подключиться"},
    {"disconnectTV", "Отключиться"},
    {"locationTV", "Локация"},
    {"locationAutoTV", "Автоматически"},
    {"maskedTV", "Маска"},
    {"refreshKeyTV", "Обновить ключ"},
    {"removeKeyTV", "Удалить ключ"},
    {"addKeyTV", "Добавить ключ"},
    {"methodAuthTV", "Способ входа"},
    {"noTV", "Нет"},
    {"deleteYesTV", "Да, удалить"},
    {"deleteAskTV", "Удалить этот ключ?"},
    {"deleteNoticeTV", "Это действие нельзя отменить"},
    {"paste", "Вставить"},
    {"enterEmailTV", "Введите e-mail"},
    {"pasteButTV", "Вставить"},
    {"howSortTV", "Сортировка"},
    {"alphabetic", "По алфавиту"},
    {"ping", "Пинг"},
    {"all", "Все"},
    {"filterAll", "Все локации"},
    {"receiveBeta", "Получать"},
    {"notReceiveBeta", "Не получать"},
    {"betaTesting", "Beta-тестирование"},
    {"betaVersionNotificationWindows",
     "Вы подписаны на beta-тестирование и сейчас вам предлагается именно beta-версия.\n"
     "\n"
     "Она не является стабильной и может содержать ошибки.\n"
     "\n"
     "Если вы не хотите больше получать beta-версии, то отпишитесь, пожалуйста, от них в настройках приложения.\n"
     "\n"
     "Если вы установите эту beta-версию, то вы можете вернуться к стабильной версии в настройках приложения.\n"
     "\n"
     "При обнаружении любых ошибок - отправьте, пожалуйста, информацию о них в нашу службу технической поддержки - "},
    {"betaVersionReturn",
     "У вас установлена beta-версия!\n"
     "\n"
     "Если вы хотите вернуться к стабильной версии - нажмите, пожалуйста, кнопку \"Вернуться\"."},
    {"return", "Вернуться"},
    {"betaVersionReturnAndroidApkVersion",
     "У вас установлена beta-версия!\n"
     "\n"
     "Чтобы вернуться к стабильной версии, скачайте её с нашего сайта и установите поверх текущей."},
    {"betaTestAndroidGPVersionDescr",
     "Чтобы участвовать в beta-тестировании, присоединитесь к программе тестирования на странице приложения в Google Play."},
    {"betaTestGPVersionTVtitle", "Beta-тестирование"},
    {"betaTestGPVersionDescrTV", "Присоединитесь к программе тестирования на странице приложения в Google Play."},
    {"betaVersionReturnTVtitle", "У вас установлена beta-версия"},
    {"betaVersionReturnTV",
     "Чтобы вернуться к стабильной версии, выйдите из программы тестирования на странице приложения в Google Play."},
    {"betaReturnAndroidApkVersionTVtitle", "Возврат к стабильной версии"},
    {"betaReturnAndroidApkVersionTV", "Скачайте стабильную версию с нашего сайта и установите её поверх текущей."},
    {"isForbiddenVersionDescr",
     "Ваша текущая версия имеет критические уязвимости и пользоваться ей более нельзя.\n"
     "\n"
     "Обновитесь, пожалуйста, до новой стабильной версии."},
    {"information", "Информация"},
    {"serversNotAvailable", "серверы не доступны"},
    {"tgAuthFailed", "Не удалось войти через Telegram"},
    {"authFailed", "Ошибка авторизации"},
    {"noSubscription", "Нет подписки"},
    {"noSubscriptionTitle", "У вас нет активной подписки"},
    {"noSubscriptionText", "Оформите подписку на нашем сайте или в нашем Telegram боте и войдите снова."},
    {"enterCodeTV", "Введите код"},
    {"checkYourInbox", "Мы отправили код на ваш e-mail. Проверьте почту."},
    {"changeEmail", "Изменить e-mail"},
    {"resendCode", "Отправить код повторно"},
    {"invalidEmail", "Некорректный адрес e-mail"},
    {"invalidCodeTitle", "Неверный код"},
    {"invalidCodeText", "Проверьте код и введите его снова"},
    {"codeExpiredTitle", "Срок действия кода истёк"},
    {"codeExpiredText", "Запросите новый код и попробуйте снова"},
    {"authErrorTryLater", "Ошибка авторизации, попробуйте позднее"},
    {"userNotFoundTitle", "Пользователь не найден"},
    {"userNotFoundText", "К этому e-mail не привязан ни один аккаунт"},
    {"rateLimitTitle", "Слишком много попыток"},
    {"rateLimitText", "Подождите несколько минут и попробуйте снова"},
    {"authErrorRetry", "Ошибка авторизации, повторите попытку"},
    {"checkInternetConnection", "Проверьте подключение к интернету"},
    {"somethingWentWrong", "Что-то пошло не так, попробуйте позже"},
    {"keyAlreadyAddedTitle", "Ключ уже добавлен"},
    {"keyAlreadyAddedText", "Не получится добавить повторно"},
    {"keysNotSavedError",
     "Не удалось сохранить ключи. Изменения остаются в памяти, пока клиент работает, и будут записаны при следующем "
     "удачном сохранении.\n"
     "\n"
     "Причина: "},
    // What screen readers say for the controls that show only an image or a
    // colour.
    {"refreshKey", "Обновить ключ"},
    {"changeLocation", "Сменить локацию"},
    {"addKeyByQr", "Добавить ключ по QR-коду"},
    {"sortLocations", "Порядок сортировки"},
    {"searchLocations", "Поиск локаций"},
    {"locationList", "Локации"},
    {"pingMs", "%1 мс"},
    {"keyRecognised", "Ключ распознан"},
    {"keyList", "Ключи"},
});
// clang-format on

static_assert(kRows.size() == kLocaleKeyCount);
static_assert(rowsComplete(kRows));

} // namespace

std::span<const LocaleRow> russianRows()
{
    return kRows;
}

} // namespace tovra::i18n_detail
