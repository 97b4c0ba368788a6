# NIVRA Minecraft: asistencia remota a pedido.
