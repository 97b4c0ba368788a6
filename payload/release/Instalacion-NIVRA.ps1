# Instalacion-NIVRA.ps1: la preparacion del juego (perfil del launcher oficial,
# Fabric) y la revision del contenido personal. Cargado por NIVRA-Updater.ps1
# en su propio ambito: solo define funciones.

# ---- Perfil del launcher oficial y Fabric

# ---- Contenido personal
