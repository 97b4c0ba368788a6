/*
 * Runs one installer session from the embedded manifest to the last message box. The manifest is
 * parsed and the payload checked against it before the mode is chosen, so an uninstall needs an
 * intact payload too. The InstallHome built here goes to uninstall, install and log, which keeps
 * them on one folder. A failure seen here ends in a message box and a plain return; no status
 * reaches the caller.
 */
#include "entry.h"

#include "bundle.h"
#include "fileops.h"
#include "install.h"
#include "payload.h"
#include "uninstall.h"

namespace nivra {
namespace {

constexpr const char* kProduct = "NIVRA Minecraft";

constexpr const char* kConsent =
    "¿Instalar NIVRA Minecraft para este usuario?\n\n"
    "Se creara un acceso directo en el Escritorio y en Inicio.\n"
    "No necesita permisos de administrador ni descarga scripts para instalarse.\n\n"
    "Tus mundos, perfiles y configuraciones de Minecraft no se modificaran.";

constexpr const char* kInstalled =
    "¡NIVRA Minecraft instalado correctamente!\n\n"
    "El acceso directo abre el programa y comprueba actualizaciones en Cloudflare.\n\n"
    "¿Querés abrir NIVRA Minecraft ahora?";

}  // namespace

void runInstaller(Platform& os, const std::vector<std::string>& arguments) {
  auto parsed = parseBundle(embeddedPayload().manifest);
  if (!parsed.ok()) {
    os.message("Paquete invalido: " + parsed.error().text(), kProduct, kBoxError);
    return;
  }
  const Package& bundle = parsed.value();
  if (Status valid = validateBundle(bundle.Version, bundle.ReleaseSHA, bundle.BootstrapSHA); !valid.ok()) {
    os.message("El instalador esta danado: " + valid.error().text(), kProduct, kBoxError);
    return;
  }
  const std::string localAppData = os.environment("LOCALAPPDATA");
  // cleanJoin skips empty parts, so without this check the home would become the relative path
  // NIVRA\MinecraftUpdater under whatever the current folder is.
  if (localAppData.empty()) {
    os.message("No se encontro LOCALAPPDATA. Inicia sesion con una cuenta de Windows.", kProduct, kBoxError);
    return;
  }
  InstallHome home;
  home.dir = cleanJoin({localAppData, "NIVRA", "MinecraftUpdater"});
  home.logPath = joinPath(home.dir, "Instalador.log");

  // Only the first argument selects the mode, and it must match exactly. registerUninstaller
  // writes this same switch into UninstallString.
  if (!arguments.empty() && arguments[0] == "-uninstall") {
    uninstall(os, home);
    return;
  }
  const std::string title = "NIVRA Minecraft - Instalador " + bundle.Version;
  // A box that cannot be shown returns 0, which is not kIdYes, so the install does not start
  // without an answer.
  if (os.message(kConsent, title, kBoxQuestion) != kIdYes) return;
  if (Status installed = install(os, home, bundle.Version, bundle.ReleaseSHA); !installed.ok()) {
    // log creates the home folder itself, so it can be called even when install failed before
    // making it.
    log(os, home, "ERROR: " + installed.error().text());
    os.message("No se pudo instalar NIVRA Minecraft.\n\n" + installed.error().text() + "\n\nRegistro: " + home.logPath,
               title, kBoxError);
    return;
  }
  if (os.message(kInstalled, title, kBoxQuestion) != kIdYes) return;
  const std::string wscript = cleanJoin({os.environment("WINDIR"), "System32", "wscript.exe"});
  // The install is complete by now, so a failed start is shown as a warning and undoes nothing.
  if (Status started = os.startDetached(wscript, {joinPath(home.dir, "NIVRA-Minecraft.vbs")}); !started.ok()) {
    os.message("La instalacion esta lista, pero no se pudo iniciar.\nAbrilo desde el Escritorio.\n" +
                   started.error().text(),
               title, kBoxWarning);
  }
}

}  // namespace nivra
