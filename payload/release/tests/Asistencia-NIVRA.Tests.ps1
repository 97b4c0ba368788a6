# Remote assistance: which AnyDesk copies are found, which signatures pass,
# the vendor's download served from loopback, and the whole request with the
# player's answers. Signatures are real: osslsigncode signs a small PE built
# here with throwaway certificates, and the module's stand-in verifies them.
BeforeAll {
    . (Join-Path $PSScriptRoot 'Release.ps1')
    $script:Main = Get-NIVRATestMainScript
    . $script:Main
    $ErrorActionPreference = 'Stop'
    $script:RepoRoot = Split-Path -Parent (Split-Path -Parent (Split-Path -Parent $PSScriptRoot))
    $script:Variables = @('ProgramFiles', 'ProgramFiles(x86)', 'LOCALAPPDATA')
    $script:SavedVariables = @{}
    foreach ($name in $script:Variables) { $script:SavedVariables[$name] = [Environment]::GetEnvironmentVariable($name) }

    function Invoke-Tool {
        param([string]$Tool, [string[]]$Arguments)
        $output = & $Tool @Arguments 2>&1
        if ($LASTEXITCODE -ne 0) { throw ($Tool + ' fallo: ' + ($output -join ' ')) }
    }

    # Certificates: our authority, another one nobody trusts, and code
    # signing certificates under them. One key serves every signer.
    $script:Pki = Join-Path $TestDrive 'pki'
    [void][System.IO.Directory]::CreateDirectory($script:Pki)
    function Get-PkiFile { param([string]$Name) return (Join-Path $script:Pki $Name) }
    foreach ($authority in @(@('ca', '/CN=Autoridad de prueba'), @('otra', '/CN=Autoridad ajena'))) {
        Invoke-Tool 'openssl' @('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', (Get-PkiFile ($authority[0] + '.key')),
            '-out', (Get-PkiFile ($authority[0] + '.pem')), '-days', '30', '-subj', $authority[1],
            '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign')
    }
    Invoke-Tool 'openssl' @('genrsa', '-out', (Get-PkiFile 'firmante.key'), '2048')
    [System.IO.File]::WriteAllText((Get-PkiFile 'ext.cnf'), "basicConstraints=CA:FALSE`nkeyUsage=critical,digitalSignature`nextendedKeyUsage=codeSigning`n")
    function New-Signer {
        param([string]$Name, [string]$Subject, [string]$Authority = 'ca', [int]$Days = 30, [string]$Serial = '')
        if (-not $Serial) { $Serial = [string](Get-Random -Minimum 1000 -Maximum 2000000000) }
        $request = Get-PkiFile ($Name + '.csr')
        Invoke-Tool 'openssl' @('req', '-new', '-key', (Get-PkiFile 'firmante.key'), '-out', $request, '-subj', $Subject)
        Invoke-Tool 'openssl' @('x509', '-req', '-in', $request, '-CA', (Get-PkiFile ($Authority + '.pem')), '-CAkey', (Get-PkiFile ($Authority + '.key')),
            '-set_serial', $Serial, '-days', [string]$Days, '-extfile', (Get-PkiFile 'ext.cnf'),
            '-out', (Get-PkiFile ($Name + '.pem')))
    }
    New-Signer 'fabricante' '/C=DE/O=AnyDesk Software GmbH/CN=AnyDesk Software GmbH'
    New-Signer 'fabricante-2' '/C=DE/L=Stuttgart/O=AnyDesk Software GmbH/CN=AnyDesk Software GmbH'
    New-Signer 'anterior' '/C=DE/O=philandro Software GmbH/CN=philandro Software GmbH'
    # The vendor's names on the serial of its certificate revoked in 2024.
    New-Signer 'revocado' '/C=DE/O=AnyDesk Software GmbH/CN=AnyDesk Software GmbH' -Serial '0x0DBF152DEAF0B981A8A938D53F769DB8'
    New-Signer 'contiene' '/C=DE/O=AnyDesk Software GmbH Reventa/CN=AnyDesk Software GmbH'
    New-Signer 'otra-org' '/C=AR/O=Otra Empresa SA/CN=AnyDesk Software GmbH'
    New-Signer 'minusculas' '/C=DE/O=anydesk software gmbh/CN=anydesk software gmbh'
    New-Signer 'coma' '/C=DE/O=Otra, O=AnyDesk Software GmbH/CN=AnyDesk Software GmbH'
    New-Signer 'ajeno' '/C=AR/O=Otra Empresa SA/CN=AnyDesk.exe'
    New-Signer 'vencido' '/C=DE/O=AnyDesk Software GmbH/CN=AnyDesk Software GmbH' -Days -1
    New-Signer 'sin-confianza' '/C=DE/O=AnyDesk Software GmbH/CN=AnyDesk Software GmbH' -Authority 'otra'

    # One small Windows program, past the download's lower size limit so the
    # same file serves the signature cases and the downloads.
    $script:Files = Join-Path $TestDrive 'archivos'
    [void][System.IO.Directory]::CreateDirectory($script:Files)
    $source = Join-Path $script:Files 'programa.c'
    [System.IO.File]::WriteAllText($source, "__attribute__((used)) static const volatile char relleno[1100000] = {1};`nint main(void) { return relleno[0] - 1; }`n")
    $script:Unsigned = Join-Path $script:Files 'sin-firma.exe'
    Invoke-Tool 'x86_64-w64-mingw32-gcc' @('-Os', '-s', '-o', $script:Unsigned, $source)
    $script:Signed = @{}
    foreach ($signer in @('fabricante', 'fabricante-2', 'anterior', 'revocado', 'contiene', 'otra-org', 'minusculas', 'coma', 'ajeno', 'vencido', 'sin-confianza')) {
        $script:Signed[$signer] = Join-Path $script:Files ($signer + '.exe')
        Invoke-Tool 'osslsigncode' @('sign', '-certs', (Get-PkiFile ($signer + '.pem')), '-key', (Get-PkiFile 'firmante.key'), '-h', 'sha256',
            '-in', $script:Unsigned, '-out', $script:Signed[$signer])
    }
    # Signed by the vendor, then one byte of its code changed.
    $script:Signed['alterado'] = Join-Path $script:Files 'alterado.exe'
    $bytes = [System.IO.File]::ReadAllBytes($script:Signed['fabricante'])
    $bytes[4096] = $bytes[4096] -bxor 0xFF
    [System.IO.File]::WriteAllBytes($script:Signed['alterado'], $bytes)
    $script:Signed['sin-firma'] = $script:Unsigned
    $script:Signed['texto'] = Join-Path $script:Files 'texto.exe'
    [System.IO.File]::WriteAllText($script:Signed['texto'], 'MZ no es un programa')

    $script:NIVRAAuthenticodeRootsFile = Get-PkiFile 'ca.pem'

    # A machine of scratch folders for the fixed places.
    function Reset-Machine {
        $script:Machine = Join-Path $TestDrive ([guid]::NewGuid().ToString('N'))
        $env:ProgramFiles = Join-Path $script:Machine 'Program Files'
        [Environment]::SetEnvironmentVariable('ProgramFiles(x86)', (Join-Path $script:Machine 'Program Files (x86)'))
        $env:LOCALAPPDATA = Join-Path $script:Machine 'Local'
        $script:Release = Join-Path $script:Machine 'Release'
        [void][System.IO.Directory]::CreateDirectory($script:Release)
        $script:Assistance = Join-Path (Join-Path (Join-Path $env:LOCALAPPDATA 'MinecraftNivra') 'Updater') 'Asistencia'
    }

    function Get-Slot {
        param([string]$Slot)
        switch ($Slot) {
            'Release7' { return (Join-Path (Join-Path $script:Release 'Asistencia') 'AnyDesk 7.exe') }
            'Release' { return (Join-Path (Join-Path $script:Release 'Asistencia') 'AnyDesk.exe') }
            'ProgramFiles' { return (Join-Path (Join-Path $env:ProgramFiles 'AnyDesk') 'AnyDesk.exe') }
            'ProgramFilesX86' { return (Join-Path (Join-Path ([Environment]::GetEnvironmentVariable('ProgramFiles(x86)')) 'AnyDesk') 'AnyDesk.exe') }
            'Assistance' { return (Join-Path $script:Assistance 'AnyDesk.exe') }
        }
        throw ('lugar desconocido: ' + $Slot)
    }

    function Set-Slot {
        param([string]$Slot, [string]$Kind)
        $path = Get-Slot $Slot
        [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $path))
        Copy-Item -LiteralPath $script:Signed[$Kind] -Destination $path
        return $path
    }
}

AfterAll {
    foreach ($name in $script:Variables) { [Environment]::SetEnvironmentVariable($name, $script:SavedVariables[$name]) }
}

Describe 'The signature stand-in off Windows' {
    It 'reports <Kind> as <Status>' -ForEach @(
        @{ Kind = 'fabricante'; Status = 'Valid'; Subject = 'CN=AnyDesk Software GmbH, O=AnyDesk Software GmbH, C=DE'; Message = '' }
        @{ Kind = 'ajeno'; Status = 'Valid'; Subject = 'CN=AnyDesk.exe, O=Otra Empresa SA, C=AR'; Message = '' }
        @{ Kind = 'revocado'; Status = 'Valid'; Subject = 'CN=AnyDesk Software GmbH, O=AnyDesk Software GmbH, C=DE'; Serial = '0DBF152DEAF0B981A8A938D53F769DB8'; Message = '' }
        @{ Kind = 'coma'; Status = 'Valid'; Subject = 'CN=AnyDesk Software GmbH, O="Otra, O=AnyDesk Software GmbH", C=DE'; Message = '' }
        # Windows reads a bad chain as an unknown error, not as a mismatch.
        @{ Kind = 'vencido'; Status = 'UnknownError'; Subject = 'CN=AnyDesk Software GmbH, O=AnyDesk Software GmbH, C=DE'; Message = 'certificate has expired' }
        @{ Kind = 'sin-confianza'; Status = 'UnknownError'; Subject = 'CN=AnyDesk Software GmbH, O=AnyDesk Software GmbH, C=DE'; Message = 'unable to get local issuer certificate' }
        # osslsigncode stops at the digest and names no signer; Windows would.
        @{ Kind = 'alterado'; Status = 'HashMismatch'; Subject = $null; Message = '' }
        @{ Kind = 'sin-firma'; Status = 'NotSigned'; Subject = $null; Message = '' }
        @{ Kind = 'texto'; Status = 'NotSupportedFileFormat'; Subject = $null; Message = '' }
    ) {
        $signature = Get-NIVRAAuthenticodeSignature -Path $script:Signed[$Kind]
        $signature.Status | Should -Be $Status
        if ($null -eq $Subject) { $signature.SignerCertificate | Should -BeNullOrEmpty }
        else { $signature.SignerCertificate.Subject | Should -Be $Subject }
        if ($Serial) { $signature.SignerCertificate.SerialNumber | Should -BeExactly $Serial }
        if ($Message) { $signature.StatusMessage | Should -Be $Message }
    }

    It 'trusts only the roots its setting names' {
        $saved = $script:NIVRAAuthenticodeRootsFile
        try {
            $script:NIVRAAuthenticodeRootsFile = Get-PkiFile 'otra.pem'
            (Get-NIVRAAuthenticodeSignature -Path $script:Signed['fabricante']).Status | Should -Be 'UnknownError'
            (Get-NIVRAAuthenticodeSignature -Path $script:Signed['sin-confianza']).Status | Should -Be 'Valid'
        }
        finally { $script:NIVRAAuthenticodeRootsFile = $saved }
    }

    It 'needs the tool''s own success, whatever its text says' {
        $lines = @("Signer's certificate:", '        Subject: /O=AnyDesk Software GmbH', 'Signature verification: ok', 'Failed')
        (ConvertFrom-NIVRAOsslVerifyOutput -Lines $lines -ExitCode 1).Status | Should -Be 'UnknownError'
        (ConvertFrom-NIVRAOsslVerifyOutput -Lines $lines -ExitCode 0).Status | Should -Be 'Valid'
    }
}

Describe 'Test-NIVRASignedAnyDesk' {
    BeforeEach { Reset-Machine }

    # The file is always named AnyDesk.exe: the name must not sway the verdict.
    It '<Expected> for <Kind>' -ForEach @(
        @{ Kind = 'fabricante'; Expected = $true }
        @{ Kind = 'fabricante-2'; Expected = $true }    # with the locality the vendor's certificates carry
        @{ Kind = 'anterior'; Expected = $false }       # the subject of the certificate whose key was stolen
        @{ Kind = 'revocado'; Expected = $false }       # the vendor's names on the revoked serial
        @{ Kind = 'contiene'; Expected = $false }       # an organisation that only contains the name
        @{ Kind = 'otra-org'; Expected = $false }       # the name as common name of another organisation
        @{ Kind = 'minusculas'; Expected = $false }     # the name in another letter case
        @{ Kind = 'coma'; Expected = $false }           # the name smuggled inside another organisation's value
        @{ Kind = 'ajeno'; Expected = $false }          # valid, but another publisher
        @{ Kind = 'vencido'; Expected = $false }
        @{ Kind = 'sin-confianza'; Expected = $false }
        @{ Kind = 'alterado'; Expected = $false }
        @{ Kind = 'sin-firma'; Expected = $false }
        @{ Kind = 'texto'; Expected = $false }
    ) {
        Test-NIVRASignedAnyDesk -Path (Set-Slot 'ProgramFiles' $Kind) | Should -Be $Expected
    }

    It 'trusts a certificate <Case>: <Expected>' -ForEach @(
        @{ Case = 'as Windows writes the vendor''s'; Subject = 'CN=AnyDesk Software GmbH, O=AnyDesk Software GmbH, L=Stuttgart, S=Baden-Württemberg, C=DE'; Serial = '0A1B'; Expected = $true }
        @{ Case = 'with a quoted organisation of the exact name'; Subject = 'CN=AnyDesk Software GmbH, O="AnyDesk Software GmbH", C=DE'; Serial = '0A1B'; Expected = $true }
        @{ Case = 'on the revoked serial'; Subject = 'CN=AnyDesk Software GmbH, O=AnyDesk Software GmbH, C=DE'; Serial = '0DBF152DEAF0B981A8A938D53F769DB8'; Expected = $false }
        @{ Case = 'on the revoked serial without its leading zero, in lower case'; Subject = 'CN=AnyDesk Software GmbH, O=AnyDesk Software GmbH'; Serial = 'dbf152deaf0b981a8a938d53f769db8'; Expected = $false }
        @{ Case = 'with two organisations'; Subject = 'CN=AnyDesk Software GmbH, O=AnyDesk Software GmbH, O=Otra SA'; Serial = '0A1B'; Expected = $false }
        @{ Case = 'without a common name'; Subject = 'O=AnyDesk Software GmbH, C=DE'; Serial = '0A1B'; Expected = $false }
        @{ Case = 'of the stolen key''s subject'; Subject = 'CN=philandro Software GmbH, O=philandro Software GmbH, C=DE'; Serial = '0A1B'; Expected = $false }
        @{ Case = 'with a subject that does not read'; Subject = 'CN=AnyDesk Software GmbH, O="AnyDesk Software GmbH'; Serial = '0A1B'; Expected = $false }
    ) {
        Test-NIVRATrustedAnyDeskSigner ([pscustomobject]@{ Subject = $Subject; SerialNumber = $Serial }) | Should -Be $Expected
    }

    It 'trusts the vendor''s signature under any file name' {
        $path = Join-Path $script:Machine 'herramienta.bin'
        Copy-Item -LiteralPath $script:Signed['fabricante'] -Destination $path
        Test-NIVRASignedAnyDesk -Path $path | Should -BeTrue
    }

    It 'is false for <Case>' -ForEach @(
        @{ Case = 'an empty path'; Path = '' }
        @{ Case = 'a missing file'; Path = 'falta.exe' }
        @{ Case = 'a folder'; Path = 'carpeta' }
    ) {
        $full = $Path
        if ($Path) { $full = Join-Path $script:Machine $Path }
        [void][System.IO.Directory]::CreateDirectory((Join-Path $script:Machine 'carpeta'))
        Test-NIVRASignedAnyDesk -Path $full | Should -BeFalse
    }

    It 'asks Windows itself on Windows, by the literal path' {
        # Only the command's name matters here: PowerShell 7 on Linux lacks it.
        function script:Get-AuthenticodeSignature { param([string]$LiteralPath) }
        Mock Test-NIVRAWindowsHost { $true }
        Mock Get-AuthenticodeSignature { [pscustomobject]@{ Status = 'Valid'; SignerCertificate = [pscustomobject]@{ Subject = 'CN=AnyDesk Software GmbH, O=AnyDesk Software GmbH' } } }
        $path = Join-Path $script:Machine 'AnyDesk [1].exe'
        [System.IO.File]::WriteAllText($path, 'MZ')
        Test-NIVRASignedAnyDesk -Path $path | Should -BeTrue
        Should -Invoke Get-AuthenticodeSignature -Times 1 -Exactly -ParameterFilter { $LiteralPath -eq $path }
    }

    It 'is false when the platform <Case>' -ForEach @(
        @{ Case = 'fails'; Report = { throw 'sin acceso' } }
        @{ Case = 'reports Valid without a certificate'; Report = { [pscustomobject]@{ Status = 'Valid'; SignerCertificate = $null } } }
        @{ Case = 'reports NotTrusted for the vendor'; Report = { [pscustomobject]@{ Status = 'NotTrusted'; SignerCertificate = [pscustomobject]@{ Subject = 'CN=AnyDesk Software GmbH' } } } }
    ) {
        Mock Get-NIVRAAuthenticodeSignature $Report
        Test-NIVRASignedAnyDesk -Path (Set-Slot 'ProgramFiles' 'fabricante') | Should -BeFalse
    }
}

Describe 'Get-NIVRAAnyDeskCandidates' {
    BeforeEach { Reset-Machine }

    It 'lists every existing copy in the fixed order' {
        $expected = @(foreach ($slot in @('Release7', 'Release', 'ProgramFiles', 'ProgramFilesX86', 'Assistance')) { Set-Slot $slot 'sin-firma' })
        @(Get-NIVRAAnyDeskCandidates -ScriptDirectory $script:Release) | Should -Be $expected
    }

    It 'lists only files that exist, a folder named like one is none' {
        [void][System.IO.Directory]::CreateDirectory((Get-Slot 'Release'))
        $installed = Set-Slot 'ProgramFilesX86' 'sin-firma'
        @(Get-NIVRAAnyDeskCandidates -ScriptDirectory $script:Release) | Should -Be @($installed)
    }

    It 'skips the places whose variable is not set' {
        foreach ($slot in @('ProgramFiles', 'ProgramFilesX86', 'Assistance')) { [void](Set-Slot $slot 'sin-firma') }
        $env:ProgramFiles = ''
        [Environment]::SetEnvironmentVariable('ProgramFiles(x86)', $null)
        $env:LOCALAPPDATA = ''
        @(Get-NIVRAAnyDeskCandidates -ScriptDirectory $script:Release) | Should -HaveCount 0
    }

    It 'lists a place once when two variables name the same folder' {
        $installed = Set-Slot 'ProgramFiles' 'sin-firma'
        [Environment]::SetEnvironmentVariable('ProgramFiles(x86)', $env:ProgramFiles)
        @(Get-NIVRAAnyDeskCandidates -ScriptDirectory $script:Release) | Should -Be @($installed)
    }
}

Describe 'Start-NIVRARequestedSupport' {
    BeforeEach {
        Reset-Machine
        # The player's answers, in the order the questions come.
        $script:Answers = New-Object System.Collections.Queue
        $script:Asked = New-Object System.Collections.ArrayList
        $script:Started = New-Object System.Collections.ArrayList
        $script:Refused = @()
        Mock Confirm-NIVRAQuestion { [void]$script:Asked.Add([pscustomobject]@{ Text = $Text; Title = $Title; Icon = $Icon }); return [bool]$script:Answers.Dequeue() }
        Mock Start-NIVRAAnyDeskProcess {
            if ($script:Refused -contains $Path) { throw 'El sistema no puede ejecutar el programa.' }
            [void]$script:Started.Add($Path)
        }
        Mock Open-NIVRAWebPage { }
        Mock Save-NIVRAVendorDownload { throw 'no se descarga en estas pruebas' }
        function Set-Answers { param([bool[]]$Values) foreach ($value in $Values) { $script:Answers.Enqueue($value) } }
    }

    It 'asks first and does nothing on No' {
        Set-Answers @($false)
        [void](Set-Slot 'ProgramFiles' 'fabricante')
        Start-NIVRARequestedSupport -ScriptDirectory $script:Release | Should -Be 'Asistencia cancelada.'
        $script:Asked | Should -HaveCount 1
        $script:Asked[0].Title | Should -Be 'NIVRA Minecraft - Solicitar asistencia'
        $script:Asked[0].Icon | Should -Be 'Information'
        $script:Asked[0].Text | Should -Be ("Vas a abrir AnyDesk para solicitar asistencia con NIVRA Minecraft.`n`n" +
            "- AnyDesk aparecera en pantalla con su identificador.`n- Compartis tu ID solamente con una persona de confianza.`n" +
            "- Vos tenes que ACEPTAR la solicitud de conexion.`n- Podes cerrar AnyDesk o finalizar la sesion en cualquier momento.`n" +
            "- NIVRA no permite acceso desatendido ni se ejecuta con Windows.`n`nDeseas continuar?")
        $script:Started | Should -HaveCount 0
        Test-Path -LiteralPath $script:Assistance | Should -BeFalse
    }

    It 'opens the vendor-signed copy under <Slot> without a download question' -ForEach @(
        @{ Slot = 'ProgramFiles' }
        @{ Slot = 'Assistance' }
    ) {
        Set-Answers @($true)
        $installed = Set-Slot $Slot 'fabricante'
        Start-NIVRARequestedSupport -ScriptDirectory $script:Release | Should -Be 'AnyDesk abierto. Compartis tu ID y aceptas la solicitud de conexion.'
        @($script:Started) | Should -Be @($installed)
        $script:Asked | Should -HaveCount 1
    }

    It 'never opens a copy that is not the vendor''s and asks to download instead' {
        Set-Answers @($true, $false)
        foreach ($pair in @(@('Release7', 'sin-firma'), @('Release', 'alterado'), @('ProgramFiles', 'ajeno'), @('ProgramFilesX86', 'vencido'), @('Assistance', 'sin-confianza'))) {
            [void](Set-Slot $pair[0] $pair[1])
        }
        $before = Get-FileHash -LiteralPath (Get-Slot 'Assistance')
        Start-NIVRARequestedSupport -ScriptDirectory $script:Release | Should -Be 'Asistencia cancelada por el jugador.'
        $script:Started | Should -HaveCount 0
        $script:Asked[1].Title | Should -Be 'NIVRA Minecraft - Descargar asistencia oficial'
        $script:Asked[1].Icon | Should -Be 'Question'
        $script:Asked[1].Text | Should -Be ("No se encontro AnyDesk instalado o verificado.`n`nNIVRA puede descargar el cliente portable DIRECTAMENTE desde AnyDesk,`n" +
            "verificar su firma digital y abrirlo sin instalarlo.`n`nEl fabricante dispone las condiciones de uso en anydesk.com.`n" +
            'La descarga se realizara solo si aceptas. Continuar?')
        Should -Invoke Save-NIVRAVendorDownload -Times 0 -Exactly
        (Get-FileHash -LiteralPath (Get-Slot 'Assistance')).Hash | Should -Be $before.Hash
        @(Get-ChildItem -LiteralPath $script:Assistance).Name | Should -Be @('AnyDesk.exe')
    }

    It 'passes over a signed copy that will not open and opens the next' {
        Set-Answers @($true)
        $script:Refused = @(Set-Slot 'Release' 'fabricante')
        $next = Set-Slot 'ProgramFilesX86' 'fabricante-2'
        Start-NIVRARequestedSupport -ScriptDirectory $script:Release | Should -Be 'AnyDesk abierto. Compartis tu ID y aceptas la solicitud de conexion.'
        @($script:Started) | Should -Be @($next)
    }

    It 'opens what the vendor path returns' {
        Set-Answers @($true)
        Mock Get-NIVRAAnyDeskDirectFromVendor { return (Join-Path $script:Assistance 'AnyDesk.exe') }
        Start-NIVRARequestedSupport -ScriptDirectory $script:Release | Should -Be 'AnyDesk descargado desde la web oficial, verificado y abierto.'
        @($script:Started) | Should -Be @(Join-Path $script:Assistance 'AnyDesk.exe')
    }

    It 'offers the manual page when <Case>' -ForEach @(
        @{ Case = 'the download fails'; Refuse = $false; Reason = 'No se puede conectar con el servidor remoto' }
        @{ Case = 'the downloaded client will not open'; Refuse = $true; Reason = 'El sistema no puede ejecutar el programa.' }
    ) {
        $downloaded = Join-Path $script:Assistance 'AnyDesk.exe'
        if ($Refuse) {
            Mock Get-NIVRAAnyDeskDirectFromVendor { return $downloaded }
            $script:Refused = @($downloaded)
        }
        else { Mock Get-NIVRAAnyDeskDirectFromVendor { throw 'No se puede conectar con el servidor remoto' } }
        foreach ($answer in @($false, $true)) {
            $script:Asked.Clear()
            Set-Answers @($true, $answer)
            $text = Start-NIVRARequestedSupport -ScriptDirectory $script:Release
            $script:Asked[1].Title | Should -Be 'NIVRA Minecraft - Asistencia'
            $script:Asked[1].Icon | Should -Be 'Warning'
            $script:Asked[1].Text | Should -Be ("No se pudo descargar o iniciar AnyDesk de forma segura:`n" + $Reason + "`n`nAbrir la pagina oficial para descargarlo manualmente?")
            if ($answer) { $text | Should -Be 'Pagina oficial de AnyDesk abierta.' }
            else { $text | Should -Be 'Asistencia cancelada. No se inicio ninguna conexion.' }
        }
        Should -Invoke Open-NIVRAWebPage -Times 1 -Exactly -ParameterFilter { $Url -eq 'https://anydesk.com/es/downloads/windows' }
        $script:Started | Should -HaveCount 0
    }

    It 'lets a failure to open the manual page reach the caller' {
        Set-Answers @($true, $true)
        Mock Get-NIVRAAnyDeskDirectFromVendor { throw 'sin red' }
        Mock Open-NIVRAWebPage { throw 'No hay navegador.' }
        { Start-NIVRARequestedSupport -ScriptDirectory $script:Release } | Should -Throw -ExpectedMessage 'No hay navegador.'
    }
}

Describe 'Get-NIVRAAnyDeskDirectFromVendor before any download' {
    BeforeEach {
        Reset-Machine
        $script:Asked = 0
        Mock Confirm-NIVRAQuestion { $script:Asked++; return $false }
        Mock Save-NIVRAVendorDownload { throw 'no se descarga en estas pruebas' }
    }

    It 'needs LOCALAPPDATA' {
        $env:LOCALAPPDATA = ''
        { Get-NIVRAAnyDeskDirectFromVendor } | Should -Throw -ExpectedMessage 'No se encontro LOCALAPPDATA.'
        $script:Asked | Should -Be 0
    }

    It 'returns a verified client already in the assistance folder without asking' {
        $kept = Set-Slot 'Assistance' 'fabricante-2'
        Get-NIVRAAnyDeskDirectFromVendor | Should -Be $kept
        $script:Asked | Should -Be 0
    }

    It 'writes nothing when the player declines' {
        Get-NIVRAAnyDeskDirectFromVendor | Should -Be ''
        $script:Asked | Should -Be 1
        Test-Path -LiteralPath $script:Assistance | Should -BeFalse
    }
}

Describe 'The vendor''s download from loopback' {
    BeforeAll {
        $testing = Join-Path (Join-Path $script:RepoRoot 'tools') 'testing'
        $script:WebCa = Join-Path $TestDrive 'web-ca'
        Invoke-Tool 'bash' @((Join-Path $testing 'make_test_ca.sh'), $script:WebCa)
        $web = Join-Path $TestDrive 'web'
        function Publish {
            param([string]$Folder, [string]$From, [int]$Size = -1)
            $path = Join-Path (Join-Path $web $Folder) 'AnyDesk.exe'
            [void][System.IO.Directory]::CreateDirectory((Split-Path -Parent $path))
            if ($Size -ge 0) { [System.IO.File]::WriteAllBytes($path, (New-Object byte[] $Size)) }
            else { Copy-Item -LiteralPath $script:Signed[$From] -Destination $path }
        }
        Publish 'firmado' 'fabricante'
        Publish 'reemplazo' 'fabricante-2'
        Publish 'ajeno' 'ajeno'
        Publish 'alterado' 'alterado'
        Publish 'chico' -Size 999999
        Publish 'justo' -Size 1000000
        Publish 'tope' 'fabricante'
        Publish 'rechazo' 'fabricante'
        # Where the redirects point: a signed client a follower would take.
        Publish 'otra' 'fabricante'
        $script:WebLog = Join-Path $TestDrive 'web.jsonl'
        $answers = Join-Path $TestDrive 'respuestas.json'
        . (Join-Path $testing 'TestServer.ps1')
        $started = Start-NIVRATestHttpsServer -Root $web -Ca $script:WebCa -Log $script:WebLog -Answers $answers
        $script:WebServer = $started.Process
        $base = $started.Base
        $script:Redirects = @{
            'redirige-http' = @{ Status = 302; To = ($base -replace '^https', 'http') + '/otra/AnyDesk.exe' }
            'redirige-https' = @{ Status = 301; To = $base + '/otra/AnyDesk.exe' }
        }
        $canned = @{}
        foreach ($name in $script:Redirects.Keys) {
            $canned['GET /' + $name + '/AnyDesk.exe'] = @{ status = $script:Redirects[$name].Status; text = ''; headers = @{ Location = $script:Redirects[$name].To } }
        }
        [System.IO.File]::WriteAllText($answers, (ConvertTo-Json -InputObject $canned -Depth 4))

        # A port that was just free and is closed now: no server behind it.
        $listener = New-Object System.Net.Sockets.TcpListener([System.Net.IPAddress]::Loopback, 0)
        $listener.Start()
        $closed = 'https://127.0.0.1:' + $listener.LocalEndpoint.Port + '/AnyDesk.exe'
        $listener.Stop()

        # Each case: its own machine, the address, an AnyDesk.exe already in
        # the assistance folder (Before), and the player's answers.
        $cases = @(
            @{ Name = 'firmado'; Url = $base + '/firmado/AnyDesk.exe'; Before = ''; Answers = @($true, $true) }
            @{ Name = 'reemplazo'; Url = $base + '/reemplazo/AnyDesk.exe'; Before = 'ajeno'; Answers = @($true, $true); Partial = $true }
            @{ Name = 'ajeno'; Url = $base + '/ajeno/AnyDesk.exe'; Before = 'sin-firma'; Answers = @($true, $true, $false) }
            @{ Name = 'alterado'; Url = $base + '/alterado/AnyDesk.exe'; Before = ''; Answers = @($true, $true, $false) }
            @{ Name = 'chico'; Url = $base + '/chico/AnyDesk.exe'; Before = 'sin-firma'; Answers = @($true, $true, $false) }
            @{ Name = 'justo'; Url = $base + '/justo/AnyDesk.exe'; Before = ''; Answers = @($true, $true, $false) }
            @{ Name = 'falta'; Url = $base + '/falta/AnyDesk.exe'; Before = ''; Answers = @($true, $true, $true) }
            @{ Name = 'sin-red'; Url = $closed; Before = ''; Answers = @($true, $true, $false) }
            @{ Name = 'rechazo'; Url = $base + '/rechazo/AnyDesk.exe'; Before = ''; Answers = @($true, $false) }
            @{ Name = 'tope'; Url = $base + '/tope/AnyDesk.exe'; Before = ''; Answers = @(); Cap = 200000 }
            @{ Name = 'redirige-http'; Url = $base + '/redirige-http/AnyDesk.exe'; Before = ''; Answers = @($true, $true, $false) }
            @{ Name = 'redirige-https'; Url = $base + '/redirige-https/AnyDesk.exe'; Before = ''; Answers = @($true, $true, $false) }
        )
        $script:Worlds = @{}
        foreach ($case in $cases) {
            Reset-Machine
            $case.Local = $env:LOCALAPPDATA
            $case.Release = $script:Release
            $case.Assistance = $script:Assistance
            if ($case.Before) { [void](Set-Slot 'Assistance' $case.Before) }
            if ($case.Partial) { [System.IO.File]::WriteAllText((Join-Path $script:Assistance 'AnyDesk.partial.exe'), 'resto de una descarga cortada') }
            $script:Worlds[$case.Name] = $case
        }
        $casesFile = Join-Path $TestDrive 'casos.json'
        [System.IO.File]::WriteAllText($casesFile, (ConvertTo-Json -InputObject $cases -Depth 4))
        $resultsFile = Join-Path $TestDrive 'resultados.json'

        # .NET reads SSL_CERT_FILE when a process starts: the cases run in one
        # PowerShell of their own that trusts the test authority. The player's
        # answers, the process start and the browser are stood in for there.
        $runner = Join-Path $TestDrive 'casos.ps1'
        [System.IO.File]::WriteAllText($runner, @'
param([string]$Main, [string]$Cases, [string]$Results, [string]$Roots)
. $Main
$script:NIVRAAuthenticodeRootsFile = $Roots
function Confirm-NIVRAQuestion {
    param([string]$Text, [string]$Title, [string]$Icon = 'Question')
    [void]$script:outcome.Questions.Add($Title + '|' + $Text)
    if ($script:answers.Count -eq 0) { throw 'pregunta de mas' }
    return [bool]$script:answers.Dequeue()
}
function Start-NIVRAAnyDeskProcess { param([string]$Path) [void]$script:outcome.Started.Add($Path) }
function Open-NIVRAWebPage { param([string]$Url) [void]$script:outcome.Opened.Add($Url) }
$collected = @()
foreach ($case in @(Get-Content -Raw -LiteralPath $Cases | ConvertFrom-Json)) {
    $env:LOCALAPPDATA = $case.Local
    $env:ProgramFiles = ''
    [Environment]::SetEnvironmentVariable('ProgramFiles(x86)', $null)
    $script:NIVRAAnyDeskDownloadUrl = $case.Url
    $script:answers = New-Object System.Collections.Queue
    foreach ($answer in @($case.Answers)) { $script:answers.Enqueue($answer) }
    $script:outcome = [pscustomobject]@{ Name = $case.Name; Result = ''; Error = ''; Questions = (New-Object System.Collections.ArrayList)
        Started = (New-Object System.Collections.ArrayList); Opened = (New-Object System.Collections.ArrayList); Size = -1 }
    try {
        if ($case.Cap) {
            $target = Join-Path $case.Local 'tope.exe'
            [void][System.IO.Directory]::CreateDirectory($case.Local)
            Save-NIVRAVendorDownload -Url $case.Url -Target $target -MaxBytes $case.Cap
            $script:outcome.Size = (New-Object System.IO.FileInfo $target).Length
        }
        else { $script:outcome.Result = Start-NIVRARequestedSupport -ScriptDirectory $case.Release }
    }
    catch {
        $script:outcome.Error = $_.Exception.Message
    }
    $collected += $script:outcome
}
[System.IO.File]::WriteAllText($Results, (ConvertTo-Json -InputObject $collected -Depth 4))
'@)
        $child = New-Object System.Diagnostics.ProcessStartInfo
        $child.FileName = (Get-Process -Id $PID).Path
        $prefix = @()
        if ([System.IO.Path]::GetFileNameWithoutExtension($child.FileName) -eq 'dotnet') { $prefix = @(Join-Path $PSHOME 'pwsh.dll') }
        foreach ($argument in $prefix + @('-NoProfile', '-File', $runner, $script:Main, $casesFile, $resultsFile, (Get-PkiFile 'ca.pem'))) { $child.ArgumentList.Add($argument) }
        $child.UseShellExecute = $false
        $child.RedirectStandardOutput = $true
        $child.Environment['SSL_CERT_FILE'] = Join-Path $script:WebCa 'ca.pem'
        $process = [System.Diagnostics.Process]::Start($child)
        $script:ChildOutput = $process.StandardOutput.ReadToEnd()
        $process.WaitForExit()
        $script:Outcomes = @{}
        foreach ($outcome in @(Get-Content -Raw -LiteralPath $resultsFile | ConvertFrom-Json)) { $script:Outcomes[$outcome.Name] = $outcome }
        $script:Requests = @(Get-Content -LiteralPath $script:WebLog | ForEach-Object { $_ | ConvertFrom-Json })

        function Get-Warning {
            param([string]$Reason)
            return ('NIVRA Minecraft - Asistencia|No se pudo descargar o iniciar AnyDesk de forma segura:' + "`n" + $Reason + "`n`n" +
                'Abrir la pagina oficial para descargarlo manualmente?')
        }
        function Get-AssistanceNames { param([string]$Name) return @(Get-ChildItem -LiteralPath $script:Worlds[$Name].Assistance -ErrorAction Ignore | ForEach-Object { $_.Name }) }
    }
    AfterAll {
        if ($script:WebServer -and -not $script:WebServer.HasExited) {
            $script:WebServer.StandardInput.Close()
            if (-not $script:WebServer.WaitForExit(5000)) { $script:WebServer.Kill() }
        }
    }

    It 'keeps and opens a download signed by the vendor: <Name>' -ForEach @(
        @{ Name = 'firmado'; From = 'fabricante' }
        @{ Name = 'reemplazo'; From = 'fabricante-2' }    # over an older client of another publisher and a leftover partial file
    ) {
        $outcome = $script:Outcomes[$Name]
        $outcome.Error | Should -BeNullOrEmpty
        $outcome.Result | Should -Be 'AnyDesk descargado desde la web oficial, verificado y abierto.'
        $kept = Join-Path $script:Worlds[$Name].Assistance 'AnyDesk.exe'
        @($outcome.Started) | Should -Be @($kept)
        (Get-FileHash -LiteralPath $kept).Hash | Should -Be (Get-FileHash -LiteralPath $script:Signed[$From]).Hash
        Get-AssistanceNames $Name | Should -Be @('AnyDesk.exe')
        @($outcome.Questions | ForEach-Object { $_.Split('|')[0] }) | Should -Be @('NIVRA Minecraft - Solicitar asistencia', 'NIVRA Minecraft - Descargar asistencia oficial')
    }

    It 'asks for the client with our user agent' {
        $request = @($script:Requests | Where-Object { $_.path -eq '/firmado/AnyDesk.exe' })
        $request | Should -HaveCount 1
        $request[0].method | Should -Be 'GET'
        $request[0].headers.'User-Agent' | Should -BeExactly (Get-NIVRATestUserAgent)
    }

    It 'refuses, deletes and never starts <Name>' -ForEach @(
        @{ Name = 'ajeno'; Reason = 'El ejecutable descargado no tiene una firma digital valida de AnyDesk.'; Left = @('AnyDesk.exe') }
        @{ Name = 'alterado'; Reason = 'El ejecutable descargado no tiene una firma digital valida de AnyDesk.'; Left = @() }
        @{ Name = 'chico'; Reason = 'Tamano del ejecutable descargado fuera de rango.'; Left = @('AnyDesk.exe') }
        # The lower limit itself is in range: the signature test decides.
        @{ Name = 'justo'; Reason = 'El ejecutable descargado no tiene una firma digital valida de AnyDesk.'; Left = @() }
    ) {
        $outcome = $script:Outcomes[$Name]
        $outcome.Error | Should -BeNullOrEmpty
        $outcome.Result | Should -Be 'Asistencia cancelada. No se inicio ninguna conexion.'
        @($outcome.Questions)[-1] | Should -Be (Get-Warning $Reason)
        $outcome.Started | Should -HaveCount 0
        Get-AssistanceNames $Name | Should -Be $Left
        if ($Left) {
            # The client that was there stays as it was.
            $before = $script:Signed[$script:Worlds[$Name].Before]
            (Get-FileHash -LiteralPath (Join-Path $script:Worlds[$Name].Assistance 'AnyDesk.exe')).Hash | Should -Be (Get-FileHash -LiteralPath $before).Hash
        }
    }

    It 'shows the transport error of <Name> and offers the manual page' -ForEach @(
        @{ Name = 'sin-red'; Opened = @(); Result = 'Asistencia cancelada. No se inicio ninguna conexion.' }
        @{ Name = 'falta'; Opened = @('https://anydesk.com/es/downloads/windows'); Result = 'Pagina oficial de AnyDesk abierta.' }
    ) {
        $outcome = $script:Outcomes[$Name]
        $outcome.Error | Should -BeNullOrEmpty
        $outcome.Result | Should -Be $Result
        $warning = [string]@($outcome.Questions)[-1]
        $warning | Should -BeLike 'NIVRA Minecraft - Asistencia|No se pudo descargar o iniciar AnyDesk de forma segura:*'
        $reason = $warning.Split("`n")[1]
        $reason | Should -Not -BeNullOrEmpty
        $reason | Should -Not -BeLike '*Tamano*'
        $reason | Should -Not -BeLike '*firma*'
        if ($Name -eq 'falta') { $reason | Should -BeLike '*404*' }
        @($outcome.Opened) | Should -Be $Opened
        $outcome.Started | Should -HaveCount 0
        Get-AssistanceNames $Name | Should -Be @()
    }

    # .NET Framework follows a redirect from https to http: none is
    # followed, also one to a signed client on the same server.
    It 'refuses <Name>, naming the address, and never asks where it points' -ForEach @(
        @{ Name = 'redirige-http' }
        @{ Name = 'redirige-https' }
    ) {
        $outcome = $script:Outcomes[$Name]
        $outcome.Error | Should -BeNullOrEmpty
        $outcome.Result | Should -Be 'Asistencia cancelada. No se inicio ninguna conexion.'
        $redirect = $script:Redirects[$Name]
        @($outcome.Questions)[-1] | Should -Be (Get-Warning ('La direccion ' + $script:Worlds[$Name].Url + ' redirige a otra (HTTP ' + $redirect.Status +
                '), y las descargas no siguen redirecciones.'))
        $outcome.Started | Should -HaveCount 0
        @($script:Requests | Where-Object { $_.path -like '/otra/*' }) | Should -HaveCount 0
        Get-AssistanceNames $Name | Should -Be @()
    }

    It 'downloads nothing without the player''s yes' {
        $outcome = $script:Outcomes['rechazo']
        $outcome.Result | Should -Be 'Asistencia cancelada por el jugador.'
        @($script:Requests | Where-Object { $_.path -like '/rechazo/*' }) | Should -HaveCount 0
        Test-Path -LiteralPath $script:Worlds['rechazo'].Assistance | Should -BeFalse
    }

    It 'stops reading past the size limit' {
        $outcome = $script:Outcomes['tope']
        $outcome.Error | Should -BeNullOrEmpty
        $outcome.Size | Should -BeGreaterThan 200000
        $outcome.Size | Should -BeLessThan (200000 + 65537)
    }
}
