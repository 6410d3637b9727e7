// quorvane-settings in the user's language: under LANGUAGE=de (fr, es) its window, its labels,
// the options sheet from the interface file, a failed save's message and --help are in that
// language,
// from the build's compiled translations; the log line of the failure stays in English, as
// programs and tests read it. A binary of its own: GLib decides once per process whether to
// translate the interface files, so no English test may run before it in the same process.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "hosts/gtk/GtkTestSupport.h"
#include "hosts/gtk/SettingsApp.h"
#include "support/TestSupport.h"

namespace {

// Every label's text under a widget, mnemonics taken out, and each menu's shown item, internal
// children included.
void collectLabels(GtkWidget* widget, std::set<std::string>& texts) {
  if (GTK_IS_LABEL(widget)) texts.insert(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_COMBO_BOX_TEXT(widget)) {
    if (gchar* shown = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(widget))) {
      texts.insert(shown);
      g_free(shown);
    }
  }
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer found) {
          collectLabels(child, *static_cast<std::set<std::string>*>(found));
        },
        &texts);
  }
}

GtkWidget* windowTitled(const std::string& title) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* it = windows; it != nullptr; it = it->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(it->data));
    if (t != nullptr && title == t) found = GTK_WIDGET(it->data);
  }
  g_list_free(windows);
  return found;
}

class SettingsTranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: settings app not run";
    setenv("NO_AT_BRIDGE", "1", 1);
    quorvane::testing::clearScaleEnvironment();
    // LANGUAGE counts only under a locale other than C; C.UTF-8 is on every Debian system.
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LANGUAGE", "de", 1);
    quorvane::gtk::useTranslations(QUORVANE_LOCALE_DIR);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    setlocale(LC_ALL, "C");
  }
  quorvane::testing::TempConfigHome home;
  quorvane::testing::LogCapture log;
};

TEST_F(SettingsTranslationTest, TheAppAndItsSheetSpeakTheUsersLanguage) {
  const struct {
    const char* language;
    const char* title;
    const char* start;
    const char* idle;
    const char* sheetTitle;
    const char* scheme;
    const char* notSaved;
    const char* usage;
  } cases[] = {
      {"de", "Quorvane-Einstellungen", "Bildschirmschoner starten",
       "Start nach Leerlauf (Minuten):", "Quorvane-Optionen", "Komplementär",
       "Die Leerlauf-Einstellungen wurden nicht gespeichert", "Aufruf: quorvane-settings "},
      {"fr", "Réglages de Quorvane", "Lancer l’économiseur d’écran",
       "Démarrer après inactivité (minutes)\u00a0:", "Options de Quorvane", "Complémentaire",
       "Les réglages d’inactivité n’ont pas été enregistrés",
       "Utilisation\u00a0: quorvane-settings "},
      {"es", "Configuración de Quorvane", "Iniciar salvapantallas",
       "Iniciar tras inactividad (minutos):", "Opciones de Quorvane", "Complementario",
       "No se guardó la configuración de inactividad", "Uso: quorvane-settings "},
  };
  // A configuration directory that is a file: the idle time's save fails.
  quorvane::testing::writeBytes(home.path() + "/quorvane", "not a directory\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    setenv("LANGUAGE", c.language, 1);
    setlocale(LC_ALL, "");  // and gettext forgets the language it looked up before
    quorvane::gtk::SettingsApp app({});
    app.show();
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(app.window())), c.title);
    std::set<std::string> labels;
    collectLabels(app.window(), labels);
    EXPECT_TRUE(labels.count(c.start)) << "no button \"" << c.start << "\"";
    EXPECT_TRUE(labels.count(c.idle)) << "no label \"" << c.idle << "\"";

    app.showOptions();
    GtkWidget* sheet = windowTitled(c.sheetTitle);
    ASSERT_NE(sheet, nullptr) << "no sheet titled \"" << c.sheetTitle << "\"";
    std::set<std::string> sheetLabels;
    collectLabels(sheet, sheetLabels);
    EXPECT_TRUE(sheetLabels.count(c.scheme))
        << "the colour menu does not show \"" << c.scheme << "\"";

    log.clear();
    gtk_spin_button_set_value(app.idleMinutes(), 7);
    EXPECT_EQ(app.messageText().rfind(c.notSaved, 0), 0u) << app.messageText();
    const std::string english = "the idle settings were not saved: ";
    EXPECT_EQ(std::count_if(
                  log.lines().begin(), log.lines().end(),
                  [&](const std::string& line) { return line.find(english) != std::string::npos; }),
              1)
        << "the log line is not English";

    gchar* argv[] = {const_cast<gchar*>(QUORVANE_SETTINGS_PATH), const_cast<gchar*>("--help"),
                     nullptr};
    gchar* out = nullptr;
    gint status = -1;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr,
                             &out, nullptr, &status, nullptr));
    const std::string help = out != nullptr ? out : "";
    g_free(out);
    EXPECT_EQ(help.rfind(c.usage, 0), 0u) << help;
  }
}

}  // namespace
