@{
    RootModule = 'CimCmdlets.psm1'
    ModuleVersion = '7.0.0.0'
    GUID = '6f3e9d3a-7c41-4d0e-9a57-2b8c1f0e4d21'
    Description = 'Get-CimInstance for Win32_Process inside the Wine test prefix'
    FunctionsToExport = @('Get-CimInstance')
    CmdletsToExport = @()
    AliasesToExport = @()
    VariablesToExport = @()
}
