/*
 * Installs or repairs the release under home.dir in a fixed order: icon, release folder,
 * bootstrap, launcher files with the activation record, shortcuts, uninstaller copy and its
 * registration. A release folder that passes checksums is reused; otherwise restoreRelease builds
 * a new one in a staging folder and renames it into place. The first step whose failure counts
 * returns its error, and finished steps are not rolled back. current.json is written only once the
 * release it names has passed checksums.
 */
#include "install.h"

#include <cstdio>

#include "bundle.h"
#include "extract.h"
#include "launcher.h"
#include "payload.h"
#include "store.h"

namespace nivra {
namespace {

std::string setAsideSuffix(const WallTime& t) {
  char text[32];
  // The time is written without colons, which Windows does not allow in file names.
  std::snprintf(text, sizeof text, ".corrupt_%04d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

// Restores the carried release into target through a staging folder that is
// removed on every way out.
Status restoreRelease(Platform& os, const InstallHome& home, const std::string& target, const std::string& releaseSha) {
  // The nanosecond count keeps the staging folders of separate runs apart. The folder lies in
  // Releases beside target, so the closing rename stays within one parent folder.
  const std::string stage = joinPath(joinPath(home.dir, "Releases"), ".setup_" + std::to_string(os.unixNanos()));
  if (Status made = os.makeDirs(stage, 0700); !made.ok()) return made;
  // After a successful rename stage no longer exists; removeTree counts a missing path as success,
  // so the destructor needs no flag for that case.
  struct CleanUp {
    Platform& os;
    const std::string& stage;
    ~CleanUp() { (void)os.removeTree(stage); }
  } cleanUp{os, stage};

  auto digests = extractRelease(os, stage);
  if (!digests.ok()) return digests.error();
  // The list and the marker are written before checksums runs, so the folder is judged in the form
  // it will have after the rename.
  if (Status s = os.writeFile(joinPath(stage, kChecksumListName), checksumListText(digests.value()), 0600); !s.ok()) {
    return s;
  }
  if (Status s = os.writeFile(joinPath(stage, kCompletionMarkerName), releaseSha, 0600); !s.ok()) return s;
  if (!checksums(os, stage)) return Error("fallo la validacion del release extraido");
  // Anything in the way, of whatever kind, is set aside, never deleted.
  if (const auto inTheWay = os.query(target); inTheWay.ok() || !inTheWay.error().notFound()) {
    if (Status s = os.rename(target, target + setAsideSuffix(os.localNow())); !s.ok()) {
      return wrap("no se pudo apartar una instalacion incompleta", s.error());
    }
  }
  if (Status s = os.rename(stage, target); !s.ok()) return s;
  log(os, home, "Release restaurado de la copia interna; SHA256 validados");
  return {};
}

}  // namespace

Status install(Platform& os, const InstallHome& home, const std::string& version, const std::string& releaseSha) {
  const std::string releases = joinPath(home.dir, "Releases");
  if (Status s = os.makeDirs(releases, 0700); !s.ok()) return s;
  if (Status s = os.writeFile(joinPath(home.dir, "NIVRA-Minecraft.ico"), embeddedPayload().icon, 0600); !s.ok()) {
    return wrap("no se pudo instalar el icono NIVRA", s.error());
  }
  log(os, home, "Inicio de instalacion offline, version " + version);

  std::string current = readCurrentVersion(os, home.dir);
  // validVersion comes first because current becomes part of a path: only digits and dots get as
  // far as joinPath. A record naming a release that checksums refuses counts as no current
  // version.
  if (!validVersion(current) || !checksums(os, joinPath(releases, current))) current.clear();

  const std::string target = joinPath(releases, version);
  if (checksums(os, target)) {
    log(os, home, "Release existente verificado; no se sobrescribe");
  } else if (Status s = restoreRelease(os, home, target, releaseSha); !s.ok()) {
    return s;
  }

  std::string active = version;
  // The bundled release has its folder by now, but a verified current version that ranks higher
  // stays active. An older installer can thus repair its own release without downgrading the user.
  if (compareVersion(current, version) == 1) {
    log(os, home, "Se conserva la version local mas reciente: " + current);
    active = current;
  }

  // A newer release keeps the bootstrap that came with it; any other query
  // error than "missing" counts as a file being there.
  const std::string bootstrap = joinPath(home.dir, "AutoUpdater-NIVRA.ps1");
  const auto existing = os.query(bootstrap);
  // When the bundled version is the active one, the bootstrap is replaced even if one exists,
  // which also repairs a damaged file.
  if ((!existing.ok() && existing.error().notFound()) || active == version) {
    if (Status s = atomicWrite(os, bootstrap, embeddedPayload().bootstrap, 0600); !s.ok()) return s;
  }
  if (Status s = atomicWrite(os, joinPath(home.dir, "NIVRA-Minecraft.cmd"), kCmdLauncherText, 0600); !s.ok()) return s;
  if (Status s = atomicWrite(os, joinPath(home.dir, "current.json"), activationRecordText(os.utcNow(), active), 0600);
      !s.ok()) {
    return s;
  }
  if (Status s = atomicWrite(os, joinPath(home.dir, "NIVRA-Minecraft.vbs"), kVbsLauncherText, 0600); !s.ok()) {
    return wrap("no se pudo crear el iniciador sin consola", s.error());
  }
  // The links point at the .vbs file and the icon, so both are written before this step.
  if (Status s = createShortcuts(os, home); !s.ok()) {
    log(os, home, "ADVERTENCIA: no se crearon accesos directos: " + s.error().text());
    return wrap("no se pudo crear el acceso directo", s.error());
  }
  auto self = os.ownExecutable();
  if (!self.ok()) return self.error();
  // The copy comes before the registration, because UninstallString and DisplayIcon name it.
  if (Status s = copyFile(os, self.value(), joinPath(home.dir, kUninstallerName)); !s.ok()) return s;
  // The list of installed programs gets active rather than version; the two differ when a newer
  // release was kept.
  if (Status s = registerUninstaller(os, home, active); !s.ok()) {
    log(os, home, "ADVERTENCIA: registro de desinstalacion: " + s.error().text());
    return s;
  }
  log(os, home, "[OK] Instalacion terminada, version activa: " + active);
  return {};
}

}  // namespace nivra
