# NIVRA Minecraft: diagnóstico e instalación de Fabric y del perfil.
