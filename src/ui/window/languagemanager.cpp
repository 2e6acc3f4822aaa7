/*
 * Switches the application between English and Chinese by installing or removing two translators
 * on the application object. Chinese loads both Qt's own catalogue and the application's
 * catalogue, and only the application's decides whether the switch succeeds. Each outcome is
 * written to the settings under one key, and languageChanged lets windows retranslate.
 */
#include "ui/window/languagemanager.h"

#include <QCoreApplication>
#include <QTranslator>

namespace {

const QString kSettingKey = QStringLiteral("language");
const QString kChineseCode = QStringLiteral("zh_CN");
const QString kEnglishCode = QStringLiteral("en");

} // namespace

LanguageManager *LanguageManager::instance()
{
    // A function-local static, built on the first call and shared by every later caller.
    static LanguageManager manager;
    return &manager;
}

LanguageManager::LanguageManager()
    : m_appTranslator(new QTranslator(this))
    , m_qtTranslator(new QTranslator(this))
    , m_settings(QStringLiteral("K715"), QStringLiteral("K715_UpperComputer"))
{
}

void LanguageManager::removeTranslators()
{
    QCoreApplication::removeTranslator(m_appTranslator);
    QCoreApplication::removeTranslator(m_qtTranslator);
}

bool LanguageManager::installChinese()
{
    // Qt's own catalogue is optional: when it fails to load, the switch still goes ahead.
    if (m_qtTranslator->load(QStringLiteral(":/i18n/qt_zh_CN.qm")))
        QCoreApplication::installTranslator(m_qtTranslator);
    if (!m_appTranslator->load(QStringLiteral(":/i18n/lang_zh_CN.qm")))
        return false;
    QCoreApplication::installTranslator(m_appTranslator);
    return true;
}

void LanguageManager::setLanguage(int language)
{
    // Choosing the language already in use does nothing and emits no signal.
    if (language == m_language)
        return;
    removeTranslators();
    QString code = kEnglishCode;
    // When the application's catalogue fails to load, the language stays English and "en" is
    // saved.
    if (language == Chinese) {
        if (installChinese()) {
            m_language = Chinese;
            code = kChineseCode;
        }
    } else {
        m_language = English;
    }
    m_settings.setValue(kSettingKey, code);
    emit languageChanged();
}

void LanguageManager::loadSavedLanguage()
{
    // With nothing saved, Chinese is the default. A saved English choice returns early and emits
    // no signal, since no translator has been installed.
    if (m_settings.value(kSettingKey, kChineseCode).toString() != kChineseCode) {
        m_language = English;
        return;
    }
    removeTranslators();
    m_language = installChinese() ? Chinese : English;
    emit languageChanged();
}
