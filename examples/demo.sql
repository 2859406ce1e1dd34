-- A demonstration case: project 1, case 1, a 2-4-1 network. Left as it is when it exists.
insert into Proj (ProjectID, CaseID, ProjectName, CaseName, InputNode, HLayer, H1node, OutputNode, LearnRatio, LearnLoop, Wini, GroupIDstep, Batchsize, Dataiddate)
select 1, 1, 'demo', 'base', 2, 1, 4, 1, 0.5, 200, 0.5, 1, 40, '2024/01/01 00:00:00'
where not exists (select ProjectID from Proj where ProjectID = 1 and CaseID = 1)
