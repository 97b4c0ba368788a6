# NIVRA Minecraft: entrada del servidor del pack en la lista multijugador
# (servers.dat) de la carpeta de juego elegida. Agrega una sola entrada y no
# cambia ningun otro byte del archivo; el anterior queda como copia.

function Initialize-NIVRAServerList {
    if ('NivraMinecraftServerListV064' -as [type]) { return }
    # C# 5: Windows PowerShell 5.1 compiles this with the .NET Framework's compiler.
    Add-Type -TypeDefinition @'
using System;
using System.IO;
using System.Text;
using System.Text.RegularExpressions;

public static class NivraMinecraftServerListV064
{
    private const int MaxListCount = 1000000;
    // Nesting beyond this is no server list the game writes; refusing it
    // keeps a hostile file from exhausting the stack.
    private const int MaxDepth = 512;
    private const int MaxTextBytes = 65535;
    private static readonly Regex AddressPattern =
        new Regex("^[A-Za-z0-9][A-Za-z0-9.\\-]*(?::[0-9]{1,5})?\\z", RegexOptions.CultureInvariant);
    private static readonly Encoding Tolerant = new UTF8Encoding(false, false);
    private static readonly Encoding Strict = new UTF8Encoding(false, true);

    private sealed class ScanResult
    {
        public bool FoundList;
        public bool FoundAddress;
        public bool FoundNameConflict;
        public int Count;
        public int ElementTypeOffset;
        public int CountOffset;
        public int InsertOffset;
    }

    private sealed class Reader
    {
        private readonly byte[] data;
        public int Position;

        public Reader(byte[] data) { this.data = data; }

        public int Remaining { get { return data.Length - Position; } }

        private void Need(int count)
        {
            if (count > Remaining) throw new InvalidDataException("Fin inesperado de servers.dat.");
        }

        public byte ReadByte()
        {
            Need(1);
            return data[Position++];
        }

        public int ReadUInt16()
        {
            Need(2);
            int value = (data[Position] << 8) | data[Position + 1];
            Position += 2;
            return value;
        }

        public int ReadInt32()
        {
            Need(4);
            int value = (data[Position] << 24) | (data[Position + 1] << 16) | (data[Position + 2] << 8) | data[Position + 3];
            Position += 4;
            return value;
        }

        public void SkipFixed(int count)
        {
            Need(count);
            Position += count;
        }

        public void SkipCounted(long count)
        {
            if (count < 0 || count > Remaining) throw new InvalidDataException("Longitud NBT invalida.");
            Position += (int)count;
        }

        public string ReadString()
        {
            int count = ReadUInt16();
            if (count > Remaining) throw new InvalidDataException("Cadena NBT truncada.");
            string text = Tolerant.GetString(data, Position, count);
            Position += count;
            return text;
        }
    }

    public static string Status(string path, string address, string displayName)
    {
        Validate(address, displayName);
        if (!File.Exists(path)) return "MISSING";
        ScanResult scan = Scan(File.ReadAllBytes(path), address, displayName);
        if (scan.FoundAddress) return "EXISTS";
        if (scan.FoundNameConflict) return "NAME_CONFLICT";
        return "MISSING";
    }

    public static string Ensure(string path, string address, string displayName, string backupPath)
    {
        Validate(address, displayName);
        string folder = Path.GetDirectoryName(Path.GetFullPath(path));
        if (!Directory.Exists(folder)) Directory.CreateDirectory(folder);
        byte[] entry = NewEntry(displayName, address);
        bool existed = File.Exists(path);
        byte[] content;
        if (existed)
        {
            byte[] old = File.ReadAllBytes(path);
            ScanResult scan = Scan(old, address, displayName);
            if (scan.FoundNameConflict && !scan.FoundAddress) return "NAME_CONFLICT";
            if (scan.FoundAddress) return "EXISTS";
            content = new byte[old.Length + entry.Length];
            Buffer.BlockCopy(old, 0, content, 0, scan.InsertOffset);
            Buffer.BlockCopy(entry, 0, content, scan.InsertOffset, entry.Length);
            Buffer.BlockCopy(old, scan.InsertOffset, content, scan.InsertOffset + entry.Length, old.Length - scan.InsertOffset);
            int count = scan.Count + 1;
            content[scan.CountOffset] = (byte)(count >> 24);
            content[scan.CountOffset + 1] = (byte)(count >> 16);
            content[scan.CountOffset + 2] = (byte)(count >> 8);
            content[scan.CountOffset + 3] = (byte)count;
            if (scan.Count == 0) content[scan.ElementTypeOffset] = 10;
        }
        else
        {
            content = NewFile(entry);
        }
        if (!Scan(content, address, displayName).FoundAddress) throw new InvalidDataException("No se pudo validar el nuevo servers.dat.");
        string temporary = path + ".nivra-" + Guid.NewGuid().ToString("N") + ".tmp";
        try
        {
            // Flushed to the disk before the replace: a power cut must not
            // leave a renamed list of zeros.
            using (FileStream stream = new FileStream(temporary, FileMode.CreateNew, FileAccess.Write, FileShare.None))
            {
                stream.Write(content, 0, content.Length);
                stream.Flush(true);
            }
            if (!Scan(File.ReadAllBytes(temporary), address, displayName).FoundAddress)
            {
                throw new InvalidDataException("Validacion final de servers.dat fallida.");
            }
            if (existed) File.Replace(temporary, path, backupPath);
            else File.Move(temporary, path);
        }
        finally
        {
            if (File.Exists(temporary)) File.Delete(temporary);
        }
        return existed ? "ADDED" : "CREATED";
    }

    public static bool Readable(string path)
    {
        try
        {
            Scan(File.ReadAllBytes(path), "nivra.invalid", "NIVRA Minecraft");
            return true;
        }
        catch (InvalidDataException)
        {
            return false;
        }
    }

    private static void Validate(string address, string displayName)
    {
        if (string.IsNullOrWhiteSpace(address) || string.IsNullOrWhiteSpace(displayName) ||
            address.Length > 253 || displayName.Length > 80 || !AddressPattern.IsMatch(address))
        {
            throw new ArgumentException("Nombre o direccion de servidor invalidos.");
        }
    }

    private static string Canonical(string address)
    {
        string text = address.Trim().ToLowerInvariant();
        if (text.EndsWith(":25565", StringComparison.Ordinal)) text = text.Substring(0, text.Length - 6);
        return text.TrimEnd('.');
    }

    private static byte[] Text(string value)
    {
        byte[] bytes = Strict.GetBytes(value);
        if (bytes.Length > MaxTextBytes) throw new ArgumentException("Nombre o direccion de servidor invalidos.");
        return bytes;
    }

    private static void PutString(MemoryStream stream, byte[] bytes)
    {
        stream.WriteByte((byte)(bytes.Length >> 8));
        stream.WriteByte((byte)bytes.Length);
        stream.Write(bytes, 0, bytes.Length);
    }

    private static byte[] NewEntry(string displayName, string address)
    {
        using (MemoryStream stream = new MemoryStream())
        {
            stream.WriteByte(8);
            PutString(stream, Encoding.ASCII.GetBytes("name"));
            PutString(stream, Text(displayName));
            stream.WriteByte(8);
            PutString(stream, Encoding.ASCII.GetBytes("ip"));
            PutString(stream, Text(address));
            stream.WriteByte(0);
            return stream.ToArray();
        }
    }

    private static byte[] NewFile(byte[] entry)
    {
        using (MemoryStream stream = new MemoryStream())
        {
            stream.WriteByte(10);
            PutString(stream, new byte[0]);
            stream.WriteByte(9);
            PutString(stream, Encoding.ASCII.GetBytes("servers"));
            stream.WriteByte(10);
            byte[] one = { 0, 0, 0, 1 };
            stream.Write(one, 0, one.Length);
            stream.Write(entry, 0, entry.Length);
            stream.WriteByte(0);
            return stream.ToArray();
        }
    }

    private static ScanResult Scan(byte[] data, string address, string displayName)
    {
        if (data.Length == 0 || data[0] != 10) throw new InvalidDataException("servers.dat no es NBT sin comprimir.");
        string wanted = Canonical(address);
        ScanResult result = new ScanResult();
        Reader reader = new Reader(data);
        reader.Position = 1;
        reader.ReadString();
        while (true)
        {
            byte type = reader.ReadByte();
            if (type == 0) break;
            string name = reader.ReadString();
            if (string.Equals(name, "servers", StringComparison.Ordinal))
            {
                if (result.FoundList || type != 9) throw new InvalidDataException("Etiqueta servers.dat no compatible.");
                result.FoundList = true;
                result.ElementTypeOffset = reader.Position;
                byte elementType = reader.ReadByte();
                result.CountOffset = reader.Position;
                int count = reader.ReadInt32();
                if (count < 0 || count > MaxListCount || (elementType != 10 && !(elementType == 0 && count == 0)))
                {
                    throw new InvalidDataException("La lista de servidores tiene formato invalido.");
                }
                result.Count = count;
                for (int i = 0; i < count; i++) ReadServer(reader, wanted, displayName, result);
                result.InsertOffset = reader.Position;
            }
            else
            {
                SkipPayload(reader, type, 1);
            }
        }
        if (reader.Remaining != 0) throw new InvalidDataException("Datos adicionales inesperados en servers.dat.");
        if (!result.FoundList) throw new InvalidDataException("Falta la lista servers en servers.dat. No se modifica.");
        return result;
    }

    private static void ReadServer(Reader reader, string wanted, string displayName, ScanResult result)
    {
        string ip = null;
        string name = null;
        while (true)
        {
            byte type = reader.ReadByte();
            if (type == 0) break;
            string key = reader.ReadString();
            if (type == 8 && key == "ip") ip = reader.ReadString();
            else if (type == 8 && key == "name") name = reader.ReadString();
            else SkipPayload(reader, type, 3);
        }
        if (ip != null && Canonical(ip) == wanted) result.FoundAddress = true;
        else if (name != null && string.Equals(name.Trim(), displayName, StringComparison.OrdinalIgnoreCase)) result.FoundNameConflict = true;
    }

    private static void SkipPayload(Reader reader, byte type, int depth)
    {
        if (depth > MaxDepth) throw new InvalidDataException("Anidamiento NBT excesivo en servers.dat.");
        switch (type)
        {
            case 1: reader.SkipFixed(1); break;
            case 2: reader.SkipFixed(2); break;
            case 3: reader.SkipFixed(4); break;
            case 4: reader.SkipFixed(8); break;
            case 5: reader.SkipFixed(4); break;
            case 6: reader.SkipFixed(8); break;
            case 7: reader.SkipCounted(reader.ReadInt32()); break;
            case 8:
                int length = reader.ReadUInt16();
                if (length > reader.Remaining) throw new InvalidDataException("Cadena NBT truncada.");
                reader.SkipFixed(length);
                break;
            case 9:
                byte elementType = reader.ReadByte();
                int count = reader.ReadInt32();
                if (count < 0 || count > MaxListCount || (count > 0 && elementType == 0)) throw new InvalidDataException("Lista NBT invalida.");
                for (int i = 0; i < count; i++) SkipPayload(reader, elementType, depth + 1);
                break;
            case 10:
                while (true)
                {
                    byte inner = reader.ReadByte();
                    if (inner == 0) break;
                    int nameLength = reader.ReadUInt16();
                    if (nameLength > reader.Remaining) throw new InvalidDataException("Cadena NBT truncada.");
                    reader.SkipFixed(nameLength);
                    SkipPayload(reader, inner, depth + 1);
                }
                break;
            case 11: reader.SkipCounted((long)reader.ReadInt32() * 4); break;
            case 12: reader.SkipCounted((long)reader.ReadInt32() * 8); break;
            default: throw new InvalidDataException("Tag NBT no soportado: " + type);
        }
    }
}
'@
}

function Get-NIVRAServerFile {
    param([string]$GameDir)
    if (-not $GameDir -or -not [System.IO.Path]::IsPathRooted($GameDir)) { throw 'Carpeta de juego invalida.' }
    return Join-Path ([System.IO.Path]::GetFullPath($GameDir)) 'servers.dat'
}

function Get-NIVRAServerPlan {
    param([string]$GameDir, $Manifest)
    $plan = [pscustomobject]@{ Status = ''; Address = [string]$Manifest.serverAddress; GameDir = $GameDir; Error = '' }
    if ([string]::IsNullOrWhiteSpace($plan.Address)) {
        $plan.Status = 'NO_ADDRESS'
        $plan.Error = 'El catalogo no incluye una direccion de servidor.'
        return $plan
    }
    try {
        $file = Get-NIVRAServerFile $GameDir
        Initialize-NIVRAServerList
        $plan.Status = [NivraMinecraftServerListV064]::Status($file, $plan.Address, 'NIVRA Minecraft')
    }
    catch {
        $plan.Status = 'ERROR'
        $plan.Error = Get-NIVRAErrorText $_
    }
    return $plan
}

function Set-NIVRAServerEntry {
    param([string]$GameDir, $Manifest)
    $plan = Get-NIVRAServerPlan $GameDir $Manifest
    if ($plan.Status -ne 'MISSING') { return $plan }
    try {
        $file = Get-NIVRAServerFile $GameDir
        if (-not [System.IO.Directory]::Exists((Split-Path -Parent $file))) {
            throw 'La carpeta del juego no existe. No se creara solo para servers.dat.'
        }
        $stamp = (Get-Date).ToString('yyyyMMdd_HHmmss_fff', [System.Globalization.CultureInfo]::InvariantCulture)
        $backup = $file + '.NIVRA_' + $stamp + '_' + [guid]::NewGuid().ToString('N').Substring(0, 8) + '.bak'
        $plan.Status = [NivraMinecraftServerListV064]::Ensure($file, $plan.Address, 'NIVRA Minecraft', $backup)
    }
    catch {
        $plan.Status = 'ERROR'
        $plan.Error = Get-NIVRAErrorText $_
    }
    return $plan
}

# A servers.dat that cannot be read although we wrote it last (a power cut
# empties a file renamed before its data reached the disk) comes back from
# our newest backup that can be read; the damaged file stays beside it. A
# list the game rewrote after that backup is never replaced. Returns the
# notice for the status line, empty when nothing was done.
function Repair-NIVRAServerList {
    param([string]$GameDir)
    try {
        $file = Get-NIVRAServerFile $GameDir
        if (-not [System.IO.File]::Exists($file)) { return '' }
        Initialize-NIVRAServerList
        if ([NivraMinecraftServerListV064]::Readable($file)) { return '' }
        $culture = [System.Globalization.CultureInfo]::InvariantCulture
        $backups = [string[]]@([System.IO.Directory]::GetFiles((Split-Path -Parent $file), 'servers.dat.NIVRA_*.bak') |
                Where-Object { [System.IO.Path]::GetFileName($_) -match '^servers\.dat\.NIVRA_\d{8}_\d{6}_\d{3}_[0-9a-f]{8}\.bak\z' })
        [Array]::Sort($backups, [System.StringComparer]::Ordinal)
        [Array]::Reverse($backups)
        foreach ($backup in $backups) {
            if (-not [NivraMinecraftServerListV064]::Readable($backup)) { continue }
            $stamp = [datetime]::ParseExact([System.IO.Path]::GetFileName($backup).Substring(18, 19), 'yyyyMMdd_HHmmss_fff', $culture)
            if ([System.IO.File]::GetLastWriteTime($file) -gt $stamp.AddMinutes(1)) { return '' }
            $temporary = $file + '.nivra-' + [guid]::NewGuid().ToString('N') + '.tmp'
            $aside = $file + '.invalido_' + (Get-Date).ToString('yyyyMMdd_HHmmss', $culture)
            try {
                $bytes = [System.IO.File]::ReadAllBytes($backup)
                $stream = New-Object System.IO.FileStream($temporary, [System.IO.FileMode]::CreateNew, [System.IO.FileAccess]::Write, [System.IO.FileShare]::None)
                try { $stream.Write($bytes, 0, $bytes.Length); $stream.Flush($true) } finally { $stream.Dispose() }
                [System.IO.File]::Replace($temporary, $file, $aside)
            }
            finally {
                if ([System.IO.File]::Exists($temporary)) { [System.IO.File]::Delete($temporary) }
            }
            Write-NIVRAServerDiagnostic ('servers.dat no se podia leer en ' + $GameDir + '; se restauro desde ' + [System.IO.Path]::GetFileName($backup) +
                ' y el archivo danado quedo como ' + [System.IO.Path]::GetFileName($aside))
            return 'Se restauro tu lista de servidores desde su copia de seguridad.'
        }
    }
    catch {
        Write-NIVRAServerDiagnostic ('No se pudo revisar servers.dat en ' + $GameDir + ': ' + (Get-NIVRAErrorText $_))
    }
    return ''
}
