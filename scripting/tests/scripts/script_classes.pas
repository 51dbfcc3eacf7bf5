// Uses the script classes the way automation scripts do: the configuration tree, an XML
// document, a variant table and the remote query client.
var
  Tree: TnvConfigManager;
  Doc, Copy: TnvFastXML;
  Table: TnvFastArray;
  Query: TnvRemoteQuery;
  Nodes, Props: Variant;
  I: Integer;
begin
  Tree := TnvConfigManager.Create;
  Tree.BackupChanges := False;
  WriteLn('tree: ', Tree.Connected, ' ', Tree.SetPropertyValue('/jobs/invoice', 'Count', 3));
  WriteLn('default: ', Tree.GetPropertyValue('/jobs/invoice', 'Limit', 10, True), ' ',
    Tree.PropertyExists('/jobs/invoice', 'Limit'));
  Tree.GetChildNodes('/jobs', False, False, Nodes);
  WriteLn('children: ', Nodes[0]);
  Tree.GetNodeProperties('/jobs/invoice', True, Props);
  for I := 0 to VarArrayHighBound(Props, 1) do
    WriteLn('  ', Props[I, 0], ' = ', Props[I, 1]);
  WriteLn('protected: ', Tree.DeleteNode('/norvik/scripts'), ' deleted: ', Tree.DeleteNode('/jobs'));

  Doc := TnvFastXML.Create;
  Doc.RootNode := 'Job';
  Doc.AddNode('invoice/number', 'Grüße ł €');
  Doc.AddNode(VarArrayOf(['invoice', 'total']), 12.5);
  Copy := TnvFastXML.Create;
  Copy.XML := Doc.XML;
  WriteLn('xml: ', Copy.RootNode, ' ', Copy.NodeCount, ' ', Copy.GetNodeValue('invoice/number', ''));

  Table := TnvFastArray.Create;
  Table.ReDim(2, 3);
  Table.ColumnName[0] := 'Key';
  for I := 0 to 2 do
  begin
    Table['Key', I] := 30 - I * 10;
    Table[1, I] := 'row ' + IntToStr(I);
  end;
  Table.Sort('Key');
  WriteLn('table: ', Table[1, 0], ' ', Table.Search('Key', 20), ' ', Table.Rows);

  Query := TnvRemoteQuery.Create;
  Query.CommandText := 'SELECT 1';
  WriteLn('query: ', Query.FieldCount, ' ', Query.GetFieldId('x'));

  Query.Free;
  Table.Free;
  Copy.Free;
  Doc.Free;
  Tree.Free;
end.
